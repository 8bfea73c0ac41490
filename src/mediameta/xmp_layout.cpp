/*
 * Reads a photo's panorama layout from its XMP metadata. Bytes come through a ReadAt callback,
 * backed by memory or by a descriptor; from them jpegXmp gathers the standard packet from APP1
 * segments and rebuilds any extended XMP by GUID, or pngXmp takes an iTXt chunk. Scanner runs over
 * the standard packet first and the extended one second, filling one Props with GPano and
 * GSpherical properties, where first values win. layoutFromProps then turns projection, stereo
 * mode, crop, initial view and field of view into a validated MediaLayout. Any absurd value resets
 * the layout to plain and puts the reason into `note`.
 */
#include "mediameta/xmp_layout.h"

#include <errno.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mediameta/layout_ffmpeg.h"

namespace {

// Bounds both an extended XMP buffer and a PNG chunk that will be read, here 4 MiB.
constexpr size_t kMaxXmp = size_t(4) << 20;  // standard packet plus extended XMP
constexpr size_t kMaxDepth = 64;
// Bounds the marker walk, so a header of endless tiny segments ends.
constexpr int kMaxSegments = 4096;
const char kGPano[] = "http://ns.google.com/photos/1.0/panorama/";
const char kGSpherical[] = "http://ns.google.com/videos/1.0/spherical/";

void say(char* note, int size, const std::string& text) {
    if (note && size > 0) std::snprintf(note, static_cast<size_t>(size), "%s", text.c_str());
}

// Printable ASCII only, cut short: tag values go into log lines.
std::string shown(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (out.size() >= 40) return out + "...";
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

// Property values by local name, one map per namespace. `tooDeep` records that nesting ended the
// scan.
struct Props {
    std::map<std::string, std::string> gpano, gspherical;
    bool tooDeep = false;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The five named entities and numeric ones below 128; anything else stays as written.
std::string decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        if (semi == std::string_view::npos || semi - i > 8) {
            out += s[i];
            continue;
        }
        const std::string_view name = s.substr(i + 1, semi - i - 1);
        char c = 0;
        if (name == "amp") c = '&';
        else if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "quot") c = '"';
        else if (name == "apos") c = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            int v = 0;
            // "&#x" alone leaves an empty number, so from_chars fails and the text stays.
            const bool hex = name[1] == 'x';
            const char* b = name.data() + (hex ? 2 : 1);
            const auto r = std::from_chars(b, name.data() + name.size(), v, hex ? 16 : 10);
            if (r.ec == std::errc() && r.ptr == name.data() + name.size() && v > 0 && v < 128) c = char(v);
        }
        if (!c) {
            out += s[i];
            continue;
        }
        out += c;
        // Jumps past the ';', since the loop's ++i moves on to the next byte.
        i = semi;
    }
    return out;
}

// A small XML scanner: enough for XMP's RDF (properties as attributes or as elements with
// text), with namespaces resolved by prefix. Malformed input ends the scan; nesting deeper
// than kMaxDepth ends it too.
class Scanner {
public:
    Scanner(std::string_view x, Props* p) : x_(x), p_(p) {}

    void run() {
        size_t i = 0;
        while (i < x_.size()) {
            const size_t lt = x_.find('<', i);
            if (lt == std::string_view::npos) return;
            const std::string_view rest = x_.substr(lt);
            size_t end;
            // Comments, CDATA, processing instructions and declarations are skipped whole, so
            // CDATA text is never stored.
            if (starts(rest, "<!--")) end = skipTo(lt + 4, "-->");
            else if (starts(rest, "<![CDATA[")) end = skipTo(lt + 9, "]]>");
            else if (starts(rest, "<?")) end = skipTo(lt + 2, "?>");
            else if (starts(rest, "<!")) end = skipTo(lt + 2, ">");
            else if (starts(rest, "</")) {
                end = skipTo(lt + 2, ">");
                // Any close tag pops one level, whatever its name.
                if (!stack_.empty()) stack_.pop_back();
            } else {
                end = startTag(lt + 1);
            }
            // An unterminated construct ends the scan, keeping what was stored so far.
            if (end == std::string_view::npos) return;
            i = end;
        }
    }

private:
    static bool starts(std::string_view s, const char* p) { return s.substr(0, std::strlen(p)) == p; }

    size_t skipTo(size_t from, const char* what) const {
        const size_t at = x_.find(what, from);
        return at == std::string_view::npos ? at : at + std::strlen(what);
    }

    static bool nameChar(char c) { return !isSpace(c) && c != '=' && c != '>' && c != '/' && c != '<' && c != '"' && c != '\''; }

    // A declared prefix wins. The GPano and GSpherical prefixes resolve even undeclared, and an
    // unprefixed name uses a declared default namespace. Declarations are not scoped: once made,
    // they hold for the rest of the scan.
    std::string uriOf(const std::string& qname) const {
        const size_t colon = qname.find(':');
        const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
        const auto it = ns_.find(prefix);
        if (it != ns_.end()) return it->second;
        if (prefix == "GPano") return kGPano;
        if (prefix == "GSpherical") return kGSpherical;
        return std::string();
    }

    void store(const std::string& qname, const std::string& value) {
        const std::string uri = uriOf(qname);
        const size_t colon = qname.find(':');
        const std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        // The first value wins: the standard packet is scanned before extended XMP.
        if (uri == kGPano) p_->gpano.emplace(local, value);
        else if (uri == kGSpherical) p_->gspherical.emplace(local, value);
    }

    // Returns the offset after the tag, npos when it is malformed.
    size_t startTag(size_t at) {
        size_t j = at;
        while (j < x_.size() && nameChar(x_[j])) ++j;
        // "<" followed by no name, such as "< a", is malformed.
        if (j == at) return std::string_view::npos;
        const std::string name(x_.substr(at, j - at));
        std::vector<std::pair<std::string, std::string>> attrs;
        bool selfClosing = false;
        for (;;) {
            while (j < x_.size() && isSpace(x_[j])) ++j;
            if (j >= x_.size()) return std::string_view::npos;
            if (x_[j] == '>') {
                ++j;
                break;
            }
            if (x_[j] == '/') {
                if (j + 1 >= x_.size() || x_[j + 1] != '>') return std::string_view::npos;
                selfClosing = true;
                j += 2;
                break;
            }
            const size_t a = j;
            while (j < x_.size() && nameChar(x_[j])) ++j;
            if (j == a) return std::string_view::npos;
            const std::string attr(x_.substr(a, j - a));
            while (j < x_.size() && isSpace(x_[j])) ++j;
            if (j >= x_.size() || x_[j] != '=') return std::string_view::npos;
            ++j;
            while (j < x_.size() && isSpace(x_[j])) ++j;
            // Only quoted values are accepted; either quote may open, and the same one must close.
            if (j >= x_.size() || (x_[j] != '"' && x_[j] != '\'')) return std::string_view::npos;
            const size_t close = x_.find(x_[j], j + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            attrs.emplace_back(attr, decoded(x_.substr(j + 1, close - j - 1)));
            j = close + 1;
        }
        // Namespaces are taken before storing, so attributes resolve against declarations on their
        // own element.
        for (const auto& a : attrs) {
            if (a.first == "xmlns") ns_[""] = a.second;
            else if (a.first.compare(0, 6, "xmlns:") == 0) ns_[a.first.substr(6)] = a.second;
        }
        for (const auto& a : attrs)
            if (a.first.find(':') != std::string::npos && a.first.compare(0, 6, "xmlns:") != 0) store(a.first, a.second);
        if (selfClosing) return j;
        // Checked only for opening tags that push, so at most kMaxDepth open elements are tracked.
        if (stack_.size() >= kMaxDepth) {
            p_->tooDeep = true;
            return std::string_view::npos;
        }
        stack_.push_back(name);
        // Element form: <GPano:ProjectionType>equirectangular</GPano:ProjectionType>.
        const size_t next = x_.find('<', j);
        // Text is stored only when the next tag closes something. An element with children, such
        // as rdf:Description, stores nothing, and " equirectangular " is stored trimmed.
        if (next != std::string_view::npos && next + 1 < x_.size() && x_[next + 1] == '/') {
            const std::string text = trimmed(decoded(x_.substr(j, next - j)));
            if (!text.empty()) store(name, text);
        }
        return j;
    }

    std::string_view x_;
    Props* p_;
    std::map<std::string, std::string> ns_;
    std::vector<std::string> stack_;
};

// An example is " +90 ", read as 90. "12px", "nan" and "inf" are refused, and only the first bad
// value's message is kept in `bad`. An absent key returns false and leaves `bad` as it was.
bool number(const std::map<std::string, std::string>& m, const char* key, double* v, std::string* bad) {
    const auto it = m.find(key);
    if (it == m.end()) return false;
    std::string_view s = it->second;
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    size_t used = size_t(r.ptr - s.data());
    while (used < s.size() && isSpace(s[used])) ++used;
    if (r.ec != std::errc() || used != s.size() || !std::isfinite(d)) {
        if (bad->empty()) *bad = std::string(key) + " \"" + shown(it->second) + "\" is not a number";
        return false;
    }
    *v = d;
    return true;
}

int layoutFromProps(const Props& p, MediaLayout* layout, char* note, int noteSize) {
    mediaLayout_init(layout);
    auto fail = [&](const std::string& why) {
        say(note, noteSize, why);
        mediaLayout_init(layout);
        return -1;
    };
    if (p.tooDeep) return fail("XMP nested too deep");
    const auto& g = p.gpano;
    const auto& s = p.gspherical;
    const auto gType = g.find("ProjectionType");
    const auto sType = s.find("ProjectionType");
    const std::string* stereoMode = nullptr;
    // GSpherical's stereo mode is preferred over GPano's.
    if (s.count("StereoMode")) stereoMode = &s.at("StereoMode");
    else if (g.count("StereoMode")) stereoMode = &g.at("StereoMode");
    const bool hasStereo = stereoMode != nullptr;
    // Nothing layout-related was found, so the layout stays plain and 0 is returned.
    if (gType == g.end() && sType == s.end() && !hasStereo) return 0;
    std::string origin = gType != g.end() ? "GPano" : "GSpherical";
    const std::string typeName = gType != g.end() ? gType->second : sType != s.end() ? sType->second : "";
    if (!typeName.empty()) {
        const int projection = mediaMetaProjectionFromName(typeName.c_str());
        // Any name mediaMetaProjectionFromName does not know fails the whole layout.
        if (projection < 0) return fail("unsupported projection \"" + shown(typeName) + "\"");
        layout->projection = projection;
    }
    if (hasStereo) {
        const std::string mode = trimmed(*stereoMode);
        // Exact, case-sensitive matches after trimming. "mono" keeps the default stereo value.
        if (mode == "top-bottom") layout->stereo = MEDIA_STEREO_TOP_BOTTOM;
        else if (mode == "left-right") layout->stereo = MEDIA_STEREO_LEFT_RIGHT;
        else if (mode != "mono") return fail("unsupported stereo mode \"" + shown(mode) + "\"");
        if (gType != g.end() && s.count("StereoMode")) origin = "GPano and GSpherical";
    }
    std::string bad;
    double fullW = 0, fullH = 0;
    const bool hasFullW = number(g, "FullPanoWidthPixels", &fullW, &bad);
    const bool hasFullH = number(g, "FullPanoHeightPixels", &fullH, &bad);
    // Either size alone fails, as does a size of zero or one above 10 million pixels.
    if (hasFullW || hasFullH) {
        if (!(hasFullW && hasFullH) || fullW <= 0 || fullH <= 0 || fullW > 1e7 || fullH > 1e7)
            return fail(bad.empty() ? "full panorama size out of range" : bad);
        // Missing cropped fields default to the whole panorama at offset 0.
        double w = fullW, h = fullH, left = 0, top = 0;
        number(g, "CroppedAreaImageWidthPixels", &w, &bad);
        number(g, "CroppedAreaImageHeightPixels", &h, &bad);
        number(g, "CroppedAreaLeftPixels", &left, &bad);
        number(g, "CroppedAreaTopPixels", &top, &bad);
        if (!bad.empty()) return fail(bad);
        if (w <= 0 || h <= 0 || left < 0 || top < 0 || left + w > fullW || top + h > fullH)
            return fail("cropped area outside the full panorama");
        // An example is full 8000 x 4000 with a crop of 8000 x 2000 at top 1000. That gives
        // cropTop 0.25, cropBottom 0.25 and no left or right crop.
        layout->cropLeft = left / fullW;
        layout->cropRight = (fullW - left - w) / fullW;
        layout->cropTop = top / fullH;
        layout->cropBottom = (fullH - top - h) / fullH;
    }
    double heading = 0, pose = 0, pitch = 0, roll = 0, hfov = 0;
    if (number(g, "InitialViewHeadingDegrees", &heading, &bad)) {
        if (number(g, "PoseHeadingDegrees", &pose, &bad)) heading -= pose;
        // The heading minus the pose, brought into (-180, 180]. For example 270 becomes -90, and
        // -190 becomes 170.
        double yaw = std::fmod(heading, 360.0);
        if (yaw > 180) yaw -= 360;
        if (yaw <= -180) yaw += 360;
        layout->yaw = yaw;
    }
    if (number(g, "InitialViewPitchDegrees", &pitch, &bad)) layout->pitch = pitch;
    if (number(g, "PoseRollDegrees", &roll, &bad)) layout->roll = roll;
    // The horizontal field of view, capped at 179, becomes the vertical one of a 16:9 view. An
    // example is 90: tan 45 degrees = 1, times 9/16 = 0.5625, atan = 29.36 degrees, doubled to
    // 58.7.
    if (number(g, "InitialHorizontalFOVDegrees", &hfov, &bad) || number(g, "InitialViewFOVDegrees", &hfov, &bad)) {
        if (!(hfov > 0 && hfov < 360)) return fail("a field of view out of range");
        const double pi = 3.14159265358979323846;
        const double half = std::fmin(hfov, 179.0) / 2 * pi / 180;
        layout->fov = 2 * std::atan(std::tan(half) * 9.0 / 16.0) * 180 / pi;
    }
    // Catches unparsable heading, pose, pitch, roll or field-of-view values, which were skipped
    // above but recorded in `bad`.
    if (!bad.empty()) return fail(bad);
    layout->described = 1;
    std::snprintf(layout->origin, sizeof layout->origin, "%s", origin.c_str());
    char reason[128] = "";
    // No picture size is known here, so it is passed as 0 x 0.
    if (mediaLayout_validate(layout, 0, 0, reason, sizeof reason) < 0) return fail(reason);
    return 1;
}

// Reads `n` bytes at `offset`; false when fewer are there.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t n)>;

// Big-endian 32-bit read, as used by JPEG extended XMP and PNG chunk lengths.
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// An extended XMP being rebuilt: `data` is sized to the declared total, and `filled` sums the
// chunk bytes copied in.
struct Extended {
    std::string data;
    size_t filled = 0;
};

// The XMP packets of a JPEG header: the standard one, and the extended XMP it names.
bool jpegXmp(const ReadAt& read, std::string* standard, std::string* extended) {
    uint8_t b[4];
    // Returns false only when the file does not start with the JPEG SOI marker, which lets the
    // caller try PNG.
    if (!read(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return false;
    static const char kStd[] = "http://ns.adobe.com/xap/1.0/";        // + NUL
    static const char kExt[] = "http://ns.adobe.com/xmp/extension/";  // + NUL, GUID, length, offset
    std::map<std::string, Extended> parts;
    uint64_t off = 2;
    for (int n = 0; n < kMaxSegments; ++n) {
        // A byte other than 0xFF where a marker should be ends the walk, keeping what was found.
        if (!read(off, b, 2) || b[0] != 0xFF) break;
        const uint8_t marker = b[1];
        if (marker == 0xFF) {  // fill byte
            ++off;
            continue;
        }
        // TEM, RSTn and SOI markers carry no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            off += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // image data or the end: the header is over
        if (!read(off + 2, b, 2)) break;
        // The length counts its own two bytes, so the payload is len - 2 bytes.
        const size_t len = size_t(b[0]) << 8 | b[1];
        if (len < 2) break;
        if (marker == 0xE1 && len > 2) {
            std::string payload(len - 2, '\0');
            if (!read(off + 4, &payload[0], payload.size())) break;
            // sizeof includes the signature's zero byte, which must be present.
            if (payload.size() > sizeof kStd && payload.compare(0, sizeof kStd, kStd, sizeof kStd) == 0) {
                // Only the first standard packet is kept.
                if (standard->empty()) *standard = payload.substr(sizeof kStd);
            } else if (payload.size() > sizeof kExt + 40 && payload.compare(0, sizeof kExt, kExt, sizeof kExt) == 0) {
                const std::string guid = payload.substr(sizeof kExt, 32);
                const uint8_t* nums = reinterpret_cast<const uint8_t*>(payload.data()) + sizeof kExt + 32;
                const size_t total = be32(nums), at = be32(nums + 4);
                const size_t chunk = payload.size() - sizeof kExt - 40;
                Extended& e = parts[guid];
                // The buffer is sized once, on a GUID's first chunk. A total of 0 or above kMaxXmp
                // leaves it empty, and then every chunk of that GUID is dropped.
                if (e.data.empty() && total > 0 && total <= kMaxXmp) e.data.assign(total, '\0');
                // Chunks declaring a different total or reaching past it are dropped.
                if (e.data.size() == total && at <= total && chunk <= total - at) {
                    std::memcpy(&e.data[at], payload.data() + sizeof kExt + 40, chunk);
                    e.filled += chunk;
                }
            }
        }
        // Moves to the next marker: 2 marker bytes plus the length.
        off += 2 + len;
    }
    // Only the extended XMP whose GUID the standard packet names, and only when complete.
    for (const auto& part : parts)
        if (standard->find(part.first) != std::string::npos && part.second.filled >= part.second.data.size()) {
            *extended = part.second.data;
            // One extended packet at most.
            break;
        }
    return true;
}

// The XMP of a PNG: an uncompressed "iTXt" chunk with the keyword "XML:com.adobe.xmp".
bool pngXmp(const ReadAt& read, std::string* xmp) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t b[8];
    // Returns false when the PNG signature is missing, meaning not a PNG.
    if (!read(0, b, 8) || std::memcmp(b, kSig, 8) != 0) return false;
    uint64_t off = 8;
    for (int n = 0; n < 1000000; ++n) {
        if (!read(off, b, 8)) break;
        const uint32_t len = be32(b);
        // Stops at IEND or at a length with the top bit set, which PNG does not allow.
        if (len > 0x7fffffffu || std::memcmp(b + 4, "IEND", 4) == 0) break;
        // Only the first iTXt chunk is read, and only when it is at most kMaxXmp bytes.
        if (std::memcmp(b + 4, "iTXt", 4) == 0 && len <= kMaxXmp && xmp->empty()) {
            std::string data(len, '\0');
            if (len && !read(off + 8, &data[0], len)) break;
            static const char kKey[] = "XML:com.adobe.xmp";  // + NUL
            // The keyword must be followed by its zero terminator.
            if (data.size() > sizeof kKey + 2 && data.compare(0, sizeof kKey, kKey, sizeof kKey) == 0 &&
                data[sizeof kKey] == 0) {
                // Skips the language tag and the translated keyword, each zero-terminated. The
                // text after them is the XMP.
                size_t at = sizeof kKey + 2;  // compression flag and method
                for (int fields = 0; fields < 2 && at != std::string::npos; ++fields) {
                    at = data.find('\0', at);
                    if (at != std::string::npos) ++at;
                }
                if (at != std::string::npos) *xmp = data.substr(at);
            }
        }
        // 12 is the length, type and CRC fields around the data.
        off += 12 + uint64_t(len);
    }
    return true;
}

int fromHeader(const ReadAt& read, MediaLayout* layout, char* note, int noteSize) {
    if (note && noteSize > 0) note[0] = 0;
    if (!layout) return -1;
    mediaLayout_init(layout);
    std::string standard, extended;
    // Tries JPEG first; neither format, or no packet, says nothing.
    if (!jpegXmp(read, &standard, &extended) && !pngXmp(read, &standard)) return 0;
    if (standard.empty()) return 0;
    Props p;
    Scanner(standard, &p).run();
    // The extended packet is scanned second into the same Props, so standard values win. It is
    // skipped when the standard packet already hit the depth limit.
    if (!extended.empty() && !p.tooDeep) Scanner(extended, &p).run();
    return layoutFromProps(p, layout, note, noteSize);
}

}  // namespace

extern "C" {

int mediaMetaLayoutFromXmp(const char* xml, size_t size, MediaLayout* layout, char* note, int noteSize) {
    if (note && noteSize > 0) note[0] = 0;
    if (!layout) return -1;
    mediaLayout_init(layout);
    // A null buffer says nothing.
    if (!xml) return 0;
    Props p;
    Scanner(std::string_view(xml, size), &p).run();
    return layoutFromProps(p, layout, note, noteSize);
}

int mediaMetaLayoutFromPictureBytes(const uint8_t* data, size_t size, MediaLayout* layout, char* note,
                                    int noteSize) {
    const ReadAt read = [data, size](uint64_t offset, void* out, size_t n) {
        // Written as n > size - offset, after checking offset <= size, so the sum cannot overflow.
        if (!data || offset > size || n > size - offset) return false;
        std::memcpy(out, data + offset, n);
        return true;
    };
    return fromHeader(read, layout, note, noteSize);
}

int mediaMetaLayoutFromPictureFd(int fd, MediaLayout* layout, char* note, int noteSize) {
    const ReadAt read = [fd](uint64_t offset, void* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            // pread reads at absolute offsets and leaves the descriptor's position alone. EINTR is
            // retried, and end of file (0) is a short read.
            const ssize_t r = ::pread(fd, static_cast<char*>(out) + done, n - done, off_t(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += size_t(r);
        }
        return true;
    };
    // A negative descriptor gives -1 with the layout reset, without touching `note`.
    if (fd < 0) {
        if (layout) mediaLayout_init(layout);
        return -1;
    }
    return fromHeader(read, layout, note, noteSize);
}

}  // extern "C"
