#pragma once
// Helpers for the box tree tests: fixtures made with ffmpeg, an independent
// little MP4 walker for checking and rewriting files, and external referees.
#include <cstdint>
#include <string>
#include <vector>

namespace mp4t {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path);
bool writeFile(const std::string& path, const Bytes& data);
bool fileExists(const std::string& path);
std::vector<std::string> listDir(const std::string& dir);

uint32_t be32(const Bytes& d, uint64_t at);
uint64_t be64(const Bytes& d, uint64_t at);
void put32(Bytes& d, uint64_t at, uint32_t v);
void put64(Bytes& d, uint64_t at, uint64_t v);
void append32(Bytes& d, uint32_t v);
void append64(Bytes& d, uint64_t v);
void appendStr(Bytes& d, const std::string& s);
// A box with an 8-byte header around `payload`.
Bytes box(const std::string& type, const Bytes& payload);
Bytes cat(std::initializer_list<Bytes> parts);

// Runs a shell command; returns its exit status and its standard output.
int run(const std::string& cmd, std::string* out = nullptr);

// One box of a parsed file. Descends into the boxes the checks need.
struct TBox {
    std::string type;
    uint64_t pos = 0, size = 0, hdr = 0;
    std::vector<TBox> kids;
    const TBox* child(const std::string& t) const;
    std::vector<const TBox*> children(const std::string& t) const;
};
std::vector<TBox> parse(const Bytes& d);
// Every box of this type anywhere below `list`, in file order.
void findAll(const std::vector<TBox>& list, const std::string& type, std::vector<const TBox*>& out);
// Handler type of a "trak".
std::string handler(const Bytes& d, const TBox& trak);
// Chunk offsets of one stco/co64 box.
std::vector<uint64_t> chunkOffsets(const Bytes& d, const TBox& table);

// Fixture files, made once per build tree under fixtures/ (ffmpeg lavfi, 160x80, 1 s).
// Names: "v_last", "v_fast", "av_last", "av_fast", "two_video", "mov_aac", "fragmented",
// "co64" (av_fast with its tables rewritten as co64), "mdat16" (av_last with a 16-byte
// mdat header), "split_mdat" (av_last with half the media in a second mdat after moov).
std::string fixture(const std::string& name);

// md5 of `ffmpeg -f framemd5` over every stream.
std::string framemd5(const std::string& path);
// ffprobe JSON of the streams with their side data.
std::string probeSideData(const std::string& path);
// exiftool -G1 -a -s output.
std::string exif(const std::string& path);

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace mp4t
