// The resident memory of this process, which the soak benchmarks read before and after.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// VmRSS in KiB, or -1 when /proc cannot tell.
inline long rss_kb() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, nullptr, 10);
    fclose(f);
    return kb;
}
