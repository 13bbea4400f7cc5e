// ts_check FILE: judges a recorded transport stream with the priority-1 and -2 receiver
// checks and prints what it found. Exit 0 when both priorities are clean, 1 when not,
// 2 when the file cannot be read. For scripts and tests outside GoogleTest.
#include "ts_conformance.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ts_check FILE\n");
        return 2;
    }
    const TsConformanceReport report = check_ts_file(argv[1]);
    std::printf("%s\n", report.summary().c_str());
    if (report.packets == 0)
        return 2;
    return report.priority1_clean() && report.priority2_clean() ? 0 : 1;
}
