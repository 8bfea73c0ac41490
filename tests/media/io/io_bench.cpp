// Reads a URL to its end through the engine's I/O layers and prints the rate, for
// bench_io.sh to set beside a plain HTTP client's. Not a test.
//   io_bench URL [passes] [key=value ...]   (format options; one I/O manager for all passes)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/io/hvio.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: io_bench URL [passes] [key=value ...]\n");
        return 2;
    }
    const char* url = argv[1];
    int passes = argc > 2 ? atoi(argv[2]) : 1;
    AVDictionary* opts = nullptr;
    for (int i = 3; i < argc; i++) {
        const char* eq = strchr(argv[i], '=');
        if (!eq) continue;
        av_dict_set(&opts, std::string(argv[i], (size_t)(eq - argv[i])).c_str(), eq + 1, 0);
    }
    avformat_network_init();
    HvIoManager* mgr = hvio_manager_create(nullptr);
    std::vector<uint8_t> buf(1 << 20);
    int rc = 0;
    for (int p = 0; p < passes && rc == 0; p++) {
        auto t0 = std::chrono::steady_clock::now();
        HvIoInput* in = nullptr;
        int ret = hvio_has_prefix(url) ? hvio_open(&in, url, opts, nullptr, nullptr, mgr) : -1;
        AVIOContext* pb = nullptr;
        if (!in) {
            AVDictionary* o = nullptr;
            av_dict_copy(&o, opts, 0);
            ret = avio_open2(&pb, url, AVIO_FLAG_READ, nullptr, &o);
            av_dict_free(&o);
        } else {
            pb = hvio_input_avio(in);
        }
        if (ret < 0 || !pb) {
            fprintf(stderr, "io_bench: cannot open %s (%d)\n", url, ret);
            rc = 1;
            break;
        }
        int64_t total = 0;
        int n;
        while ((n = avio_read(pb, buf.data(), (int)buf.size())) > 0) total += n;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        printf("pass %d: %lld bytes in %.3f s = %.1f MB/s\n", p + 1, (long long)total, s, total / s / 1e6);
        if (in)
            hvio_input_close(&in);
        else
            avio_closep(&pb);
    }
    hvio_manager_free(&mgr);
    av_dict_free(&opts);
    return rc;
}
