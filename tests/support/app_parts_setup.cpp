// Tests of the whole app: windows start with the parts the program gives them.
#include "test_main.h"

#include "app/app_parts.h"

namespace {

const bool s_registered = [] {
    tavelin::test::setUps().push_back([] { quillon::app::installAppParts(); });
    return true;
}();

} // namespace
