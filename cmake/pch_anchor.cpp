// The precompiled header of the app is built with this file.
