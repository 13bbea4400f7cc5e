/*
 * Passes the command line to run_driver; its result is the exit code.
 */
#include "run_driver.h"

int main(int argc, char **argv)
{
    return run_driver(argc, argv);
}
