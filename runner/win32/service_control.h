// The service-control tool mode: creates, starts and removes the product's
// Windows service for installers and scripts.
#pragma once

namespace tavelin::win32 {

// Runs the tool on the process's command line; the result is a Windows error code.
unsigned long runServiceControl();

} // namespace tavelin::win32
