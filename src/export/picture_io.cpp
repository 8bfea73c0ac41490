/*
 * Reads pictures with Qt's image readers and writes equirectangular JPEGs carrying GPano XMP.
 * Reading checks the size from the header against kPictureMaxPixels before decoding, lets the JPEG
 * reader decode smaller when a smaller output is enough, and returns packed RGB888. Writing
 * encodes to memory with QImageWriter, builds an XMP packet from pictureWriter_gpanoFields through
 * pictureWriter_gpanoXmp, and splices it in as an APP1 segment after the start marker and any APP0
 * segments. The bytes then go to disk through atomicFile_writeAll.
 */
#include "export/picture_io.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/atomic_file.h"

namespace {

// Sizes a reader is set up to decode: the picture's own, or the smallest of its shape that is
// at least needW x needH.
QSize decodeSize(QSize full, int needW, int needH) {
    // k is the larger ratio, so both sides reach their need. Example: 8000 x 4000 with a need of
    // 2000 x 1500 gives k = 0.375 and 3000 x 1500; with a need of 2000 x 5000, k is 1.25 and the
    // full size stays. Rounding up keeps each side at least its need, and no side is below 2.
    if (needW <= 0 || needH <= 0 || (full.width() <= needW && full.height() <= needH)) return full;
    const double k = std::max(static_cast<double>(needW) / full.width(), static_cast<double>(needH) / full.height());
    if (k >= 1) return full;
    return QSize(std::max(2, static_cast<int>(std::ceil(full.width() * k))),
                 std::max(2, static_cast<int>(std::ceil(full.height() * k))));
}

}  // namespace

bool pictureSource_size(const std::string& path, int* width, int* height, std::string* err) {
    QImageReader reader(QString::fromStdString(path));
    // The plugin is chosen from the file's content, not its extension.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // A reader that cannot tell the size from the header gives an invalid size, and that counts as
    // unreadable.
    if (!size.isValid() || size.width() < 1 || size.height() < 1) {
        if (err) *err = "cannot read the picture " + path + ": " + reader.errorString().toStdString();
        return false;
    }
    if (width) *width = size.width();
    if (height) *height = size.height();
    return true;
}

bool pictureSource_read(const std::string& path, QImage& rgb, std::string* err, int needW, int needH) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    // Cleared first, so every failure leaves a null image.
    rgb = QImage();
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize full = reader.size();  // the header only
    if (!full.isValid() || full.width() < 1 || full.height() < 1) {
        e = "cannot read the picture " + path + ": " + reader.errorString().toStdString();
        return false;
    }
    const QSize want = decodeSize(full, needW, needH);
    // Only the JPEG reader decodes at a reduced size (libjpeg's DCT scaling); the others that
    // take a scaled size decode the whole picture first and scale it afterwards.
    const QByteArray format = reader.format().toLower();
    const bool scaledDecode = format == "jpeg" || format == "jpg";
    const QSize decoded = scaledDecode ? want : full;
    // Only JPEG is checked at its reduced size. Example: a 20000 x 10000 PNG (200 million pixels)
    // is refused at any need, while a JPEG of that size asked for 8000 x 4000 is decoded at 8000 x
    // 4000.
    if (static_cast<long long>(decoded.width()) * decoded.height() > kPictureMaxPixels) {
        e = "the picture " + path + " is " + std::to_string(full.width()) + " x " + std::to_string(full.height()) +
            " pixels; at most " + std::to_string(kPictureMaxPixels / 1000000) +
            " million pixels can be decoded" + (scaledDecode ? "" : " (ask for a smaller output with -s for a JPEG)");
        return false;
    }
    // The reader is scaled only when decodeSize chose a smaller size.
    if (want != full) reader.setScaledSize(want);
    QImage img;
    if (!reader.read(&img) || img.isNull()) {
        e = "cannot read the picture " + path + ": " + reader.errorString().toStdString();
        return false;
    }
    // Converted unless the reader already gave RGB888; a failed conversion gives a null image.
    rgb = img.format() == QImage::Format_RGB888 ? img : img.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) {
        e = "out of memory for the picture " + path;
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> pictureWriter_gpanoFields(int width, int height,
                                                                          const MediaLayout* layout) {
    MediaLayout plain;
    mediaLayout_init(&plain);
    const MediaLayout& l = layout ? *layout : plain;
    // Stereo pictures are top-bottom; the panorama fields describe one eye.
    const int eyeW = l.stereo == MEDIA_STEREO_LEFT_RIGHT ? width / 2 : width;
    const int eyeH = l.stereo == MEDIA_STEREO_TOP_BOTTOM ? height / 2 : height;
    // Crops are fractions of the full panorama. Example: eyeW 4000 with cropLeft and cropRight of
    // 0.1 gives a full width of 5000 and a left offset of 500.
    const long fullW = std::lround(eyeW / (1.0 - l.cropLeft - l.cropRight));
    const long fullH = std::lround(eyeH / (1.0 - l.cropTop - l.cropBottom));
    std::vector<std::pair<std::string, std::string>> f = {
        {"UsePanoramaViewer", "True"},
        {"ProjectionType", "equirectangular"},
        {"FullPanoWidthPixels", std::to_string(fullW)},
        {"FullPanoHeightPixels", std::to_string(fullH)},
        {"CroppedAreaImageWidthPixels", std::to_string(eyeW)},
        {"CroppedAreaImageHeightPixels", std::to_string(eyeH)},
        {"CroppedAreaLeftPixels", std::to_string(std::lround(l.cropLeft * fullW))},
        {"CroppedAreaTopPixels", std::to_string(std::lround(l.cropTop * fullH))},
    };
    // The initial view is written only when some angle is non-zero.
    if (l.yaw != 0 || l.pitch != 0 || l.roll != 0) {
        // Heading as a compass reading (0 to 360) from the picture's centre; whole degrees.
        long heading = std::lround(std::fmod(l.yaw, 360.0));
        // Folds the heading into 0 to 359: a yaw of -90 gives 270, and 359.6 rounds to 360, which
        // the modulo turns into 0.
        if (heading < 0) heading += 360;
        f.push_back({"InitialViewHeadingDegrees", std::to_string(heading % 360)});
        f.push_back({"InitialViewPitchDegrees", std::to_string(std::lround(l.pitch))});
        f.push_back({"InitialViewRollDegrees", std::to_string(std::lround(l.roll))});
    }
    return f;
}

std::string pictureWriter_gpanoXmp(int width, int height, const MediaLayout* layout) {
    // Each field becomes one GPano element inside a single rdf:Description.
    std::string fields;
    for (const auto& f : pictureWriter_gpanoFields(width, height, layout))
        fields += "   <GPano:" + f.first + ">" + f.second + "</GPano:" + f.first + ">\n";
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\">\n" +
           fields +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

bool pictureWriter_writeJpeg(const std::string& path, const QImage& rgb, int quality, std::string* err, bool replace,
                             const MediaLayout* layout) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        if (rgb.isNull() || !writer.write(rgb)) {
            e = "cannot encode the picture";
            return false;
        }
    }
    std::vector<uint8_t> jpeg(encoded.begin(), encoded.end());
    // Anything that does not start with the JPEG start marker is refused.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        e = "the JPEG encoder gave no JPEG";
        return false;
    }
    // The XMP segment goes after the start marker and any APP0 (JFIF) segment.
    size_t at = 2;
    // Each segment's big-endian length counts its own two length bytes, so a JFIF APP0 of length
    // 16 moves at from 2 to 20.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] == 0xE0)
        at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
    static const char kNs[] = "http://ns.adobe.com/xap/1.0/";
    const std::string xmp = pictureWriter_gpanoXmp(rgb.width(), rgb.height(), layout);
    // sizeof kNs includes the terminating zero that separates the namespace from the packet.
    const size_t len = 2 + sizeof kNs + xmp.size();  // length field, namespace with its zero, packet
    // The segment length field has 16 bits, so the whole segment must fit in 65535 bytes.
    if (len > 0xFFFF) {
        e = "XMP packet too large";
        return false;
    }
    std::vector<uint8_t> seg = {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
    seg.insert(seg.end(), kNs, kNs + sizeof kNs);
    seg.insert(seg.end(), xmp.begin(), xmp.end());
    jpeg.insert(jpeg.begin() + static_cast<long>(at), seg.begin(), seg.end());
    // The bytes go to an unnamed file that gets the name only once it is complete, so a failure
    // leaves nothing under path.
    const int rc = atomicFile_writeAll(path.c_str(), jpeg.data(), jpeg.size(), 0644,
                                       replace ? ATOMIC_FILE_REPLACE : ATOMIC_FILE_KEEP_EXISTING);
    if (rc != ATOMIC_FILE_OK) {
        e = rc == ATOMIC_FILE_NOT_REGULAR ? path + " exists and is not a regular file"
            : rc == ATOMIC_FILE_EXISTS    ? "the output name was taken by another file during the export; it is not replaced"
                                          : "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
