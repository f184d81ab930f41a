/* The geometry a display of a peer can have: its side in pixels and how far
 * its corner may lie from the desktop's origin, on either axis. The core
 * refuses peers described beyond these, and the app refuses displays beyond
 * them in the events it reads. */
#pragma once

#define QUILLON_DISPLAY_MAX_SIDE 8192
#define QUILLON_DISPLAY_MAX_OFFSET 1000000
