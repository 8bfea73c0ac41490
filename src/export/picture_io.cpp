#include "export/picture_io.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "base/atomic_file.h"

bool pictureSource_read(const std::string& path, cv::Mat& bgr, std::string* err) {
    try {
        bgr = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception& ex) {
        bgr.release();
    }
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        if (err) *err = "cannot read the picture " + path;
        return false;
    }
    return true;
}

std::string pictureWriter_gpanoXmp(int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\">\n"
           "   <GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>\n"
           "   <GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n"
           "   <GPano:FullPanoWidthPixels>" + w + "</GPano:FullPanoWidthPixels>\n"
           "   <GPano:FullPanoHeightPixels>" + h + "</GPano:FullPanoHeightPixels>\n"
           "   <GPano:CroppedAreaImageWidthPixels>" + w + "</GPano:CroppedAreaImageWidthPixels>\n"
           "   <GPano:CroppedAreaImageHeightPixels>" + h + "</GPano:CroppedAreaImageHeightPixels>\n"
           "   <GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>\n"
           "   <GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

bool pictureWriter_writeJpeg(const std::string& path, const cv::Mat& bgr, int quality, std::string* err, bool replace) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    std::vector<uchar> jpeg;
    try {
        if (bgr.empty() || !cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality})) {
            e = "cannot encode the picture";
            return false;
        }
    } catch (const cv::Exception&) {
        e = "cannot encode the picture";
        return false;
    }
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        e = "the JPEG encoder gave no JPEG";
        return false;
    }
    // The XMP segment goes after the start marker and any APP0 (JFIF) segment.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] == 0xE0)
        at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
    static const char kNs[] = "http://ns.adobe.com/xap/1.0/";
    const std::string xmp = pictureWriter_gpanoXmp(bgr.cols, bgr.rows);
    const size_t len = 2 + sizeof kNs + xmp.size();  // length field, namespace with its zero, packet
    if (len > 0xFFFF) {
        e = "XMP packet too large";
        return false;
    }
    std::vector<uchar> seg = {0xFF, 0xE1, static_cast<uchar>(len >> 8), static_cast<uchar>(len & 0xFF)};
    seg.insert(seg.end(), kNs, kNs + sizeof kNs);
    seg.insert(seg.end(), xmp.begin(), xmp.end());
    jpeg.insert(jpeg.begin() + static_cast<long>(at), seg.begin(), seg.end());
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
