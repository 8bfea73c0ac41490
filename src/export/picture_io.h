#pragma once
// Source and writer stages of a picture export.
#include <string>

#include <opencv2/core.hpp>

// Reads a picture as 8-bit BGR exactly as the sensor recorded it: an Exif orientation is not
// applied, since the calibration refers to the sensor's orientation. False with a message.
bool pictureSource_read(const std::string& path, cv::Mat& bgr, std::string* err);

// GPano XMP packet of an equirectangular picture that covers the whole sphere.
std::string pictureWriter_gpanoXmp(int width, int height);
// Writes `bgr` as a JPEG carrying the GPano XMP (ProjectionType equirectangular,
// UsePanoramaViewer, full-pano and cropped-area sizes), through an unnamed file put in place
// only when complete. False with a message; nothing is left under `path` then. Without
// `replace`, a file under `path` (found at the end) is kept and the write fails.
bool pictureWriter_writeJpeg(const std::string& path, const cv::Mat& bgr, int quality, std::string* err,
                             bool replace = true);
