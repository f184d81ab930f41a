#include "service_control.h"

#include <windows.h>

#include <cstdio>

namespace tavelin::win32 {

unsigned long runServiceControl()
{
    const unsigned long result = ERROR_CALL_NOT_IMPLEMENTED;
    std::fprintf(stderr, "Quillon service control failed with Windows error %lu\n", result);
    return result;
}

} // namespace tavelin::win32
