// A private folder for the files one test program writes.
#pragma once

#include <stdlib.h>

#include <string>

// /tmp/hv-<tag>-XXXXXX, made on first use and removed with what it holds when the program
// exits; "/tmp" itself when it cannot be made.
inline std::string private_temp_dir(const char *tag)
{
    static std::string dir;
    if (dir.empty()) {
        std::string templ = std::string("/tmp/hv-") + tag + "-XXXXXX";
        const char *d = mkdtemp(&templ[0]);
        dir = d ? d : "/tmp";
        if (d)
            atexit([] {
                std::string cmd = "rm -rf '" + dir + "'";
                if (system(cmd.c_str()) != 0) {
                }
            });
    }
    return dir;
}
