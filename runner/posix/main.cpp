// The program on Linux.
#include "posix_runner.h"

int main(int argc, char *argv[])
{
    return tavelin::runner::runPosixProgram(argc, argv);
}
