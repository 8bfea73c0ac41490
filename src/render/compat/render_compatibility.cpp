// Upload of decoded pictures and their conversion into the RGBA texture the models sample.
#include "render/compat/render_compatibility.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/core/picture_format.h"
#include "render/utils/gl_program.h"

namespace {

// Positions pass through unchanged. Luma coordinates go through u_xform, whose first element holds
// the x scale, so x becomes x times w over the texture width: a 1000-pixel picture in a 1024-texel
// row gives 0.9766. The two chroma coordinates use the xy and zw halves of u_cscale.
const char* kVertex =
    "attribute vec4 a_Position;\n"
    "attribute vec2 a_TexCoordinate;\n"
    "uniform mat4 u_xform;\n"
    "uniform vec4 u_cscale;\n"
    "varying vec2 v_TexCoordinate;\n"
    "varying vec2 v_ChromaCoordinate1;\n"
    "varying vec2 v_ChromaCoordinate2;\n"
    "void main() {\n"
    "    gl_Position = a_Position;\n"
    "    v_TexCoordinate = (u_xform * vec4(a_TexCoordinate, 1.0, 1.0)).xy;\n"
    "    v_ChromaCoordinate1 = a_TexCoordinate * u_cscale.xy;\n"
    "    v_ChromaCoordinate2 = a_TexCoordinate * u_cscale.zw;\n"
    "}\n";

// u_maxs: the right-most texture coordinate of each plane that still lies inside the
// picture, so magnified pictures never blend in the padding past their width.
const char* kCopy =
    "uniform sampler2D sample0;\n"
    "uniform vec3 u_maxs;\n"
    "varying vec2 v_TexCoordinate;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(sample0, vec2(min(v_TexCoordinate.x, u_maxs.x), v_TexCoordinate.y));\n"
    "}\n";

// BT.601, limited range.
const char* kYuvHead =
    "uniform sampler2D sample0;\n"
    "uniform sampler2D sample1;\n"
    "uniform sampler2D sample2;\n"
    "uniform float u_texwidth;\n"
    "uniform vec3 u_maxs;\n"
    "uniform mat3 u_yuv2rgb;\n"
    "uniform vec3 u_offset;\n"
    "varying vec2 v_TexCoordinate;\n"
    "varying vec2 v_ChromaCoordinate1;\n"
    "varying vec2 v_ChromaCoordinate2;\n"
    "void main() {\n"
    "    vec2 tc0 = vec2(min(v_TexCoordinate.x, u_maxs.x), v_TexCoordinate.y);\n"
    "    vec2 tc1 = vec2(min(v_ChromaCoordinate1.x, u_maxs.y), v_ChromaCoordinate1.y);\n"
    "    vec2 tc2 = vec2(min(v_ChromaCoordinate2.x, u_maxs.z), v_ChromaCoordinate2.y);\n"
    "    vec3 yuv;\n";
// The picture's range and matrix (BT.601 or BT.709) come as uniforms.
const char* kYuvTail =
    "    gl_FragColor = vec4(u_yuv2rgb * (yuv + u_offset), 1.0);\n"
    "}\n";

// Formats with a conversion program (the others leave the output black).
bool hasProgram(const PictureFormatDesc* f) { return f && (f->copies || f->conversionFetch); }

// Row length in bytes of plane k as set up, before any frame said otherwise.
void setupLines(const InputPictureDesc& in, int lines[3]) {
    // Fills one byte count per plane from the set-up width and the three stride fields, through
    // the format's own rule.
    pictureFormat_setupLines(pictureFormat_find(in.format), in.width, in.stride, in.stride1, in.stride2, lines);
}

// Smallest line sizes in bytes that hold a picture `w` pixels wide.
void minimumLines(int format, int w, int need[3]) { pictureFormat_minimumLines(pictureFormat_find(format), w, need); }

// Texture sizes and sampling scales of one picture.
struct Layout {
    // Number of plane textures; each plane k gets its own size, internal format and upload format
    // in the arrays below.
    int planes = 0;
    int texW[3] = {}, texH[3] = {};
    GLint internal[3] = {};
    GLenum fmt[3] = {};
    // Nearest filtering for formats that ask for it, linear otherwise.
    bool nearest = false;
    // Fraction of the luma texture's width that the picture covers, stored as the x scale of the
    // luma transform.
    float xscale = 1.0f;
    // Chroma coordinate scales: xy for the second plane, zw for the third (or the second again for
    // two-plane formats).
    float cscale[4] = {1, 1, 1, 1};
    // Right-most texture coordinate per plane that still lies inside the picture.
    float maxs[3] = {1, 1, 1};
    // Luma texture width in texels, passed as u_texwidth.
    float texWidth0 = 0;
};

// False when the line sizes cannot hold the picture.
bool layoutFor(int format, int w, int h, const int lines[3], Layout* L) {
    // An unknown format, a zero or negative size, or a format without planes gives no layout.
    const PictureFormatDesc* f = pictureFormat_find(format);
    if (w <= 0 || h <= 0 || !f || f->planes <= 0) return false;
    // Chroma width rounds up: a 1001-pixel picture with a shift of 1 has 501 chroma samples.
    const int chromaW = (w + (1 << f->chromaShiftX) - 1) >> f->chromaShiftX;
    L->planes = f->planes;
    for (int k = 0; k < f->planes; ++k) {
        const int bpt = f->bytesPerTexel[k];
        const int need = (k == 0 ? w : chromaW) * bpt;
        // Each line must hold the plane's samples and be a whole number of texels; with 2 bytes
        // per texel a 1030-byte line is 515 texels wide, while 1031 bytes is rejected.
        if (lines[k] < need || lines[k] % bpt) return false;
        // The texture is as wide as the whole line, padding included, so rows can be uploaded as
        // they lie in memory.
        L->texW[k] = lines[k] / bpt;
        // Chroma height rounds up the same way as its width.
        L->texH[k] = k == 0 ? h : (h + (1 << f->chromaShiftY) - 1) >> f->chromaShiftY;
        L->internal[k] = f->internalFormats[k];
        L->fmt[k] = f->uploadFormats[k];
    }
    L->nearest = f->nearest != 0;
    // The sampling bounds below take chroma as half the luma width, rounded up.
    const int cw = (w + 1) / 2;
    // Exact scales: the padding past the picture is never sampled and the picture is never
    // stretched. Chroma sample i covers luma pixels 2i and 2i + 1.
    L->xscale = static_cast<float>(w) / L->texW[0];
    L->texWidth0 = static_cast<float>(L->texW[0]);
    // Centre of the last picture texel: width 1000 in a 1024-texel texture gives 999.5 / 1024,
    // about 0.976.
    L->maxs[0] = (w - 0.5f) / L->texW[0];
    if (L->planes > 1) {
        // A two-plane format keeps both chroma components in plane 1, so the third value reads
        // that plane too.
        const int third = L->planes > 2 ? 2 : 1;
        L->maxs[1] = (cw - 0.5f) / L->texW[1];
        L->maxs[2] = (cw - 0.5f) / L->texW[third];
    }
    if (L->planes > 1) {
        // With w 1000 and a 512-texel chroma texture the x scale is 500 / 512, about 0.977; with h
        // 1080 and 540 chroma rows the y scale is exactly 1.
        L->cscale[0] = 0.5f * w / L->texW[1];
        L->cscale[1] = 0.5f * h / L->texH[1];
        const int third = L->planes > 2 ? 2 : 1;
        L->cscale[2] = 0.5f * w / L->texW[third];
        L->cscale[3] = 0.5f * h / L->texH[third];
    }
    return true;
}

// Sets both filters to the given one and clamps both axes, so sampling at the picture's edge never
// wraps to the opposite side.
void setTextureParameters(GLenum filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void setIdentity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Creates one framebuffer with one RGBA texture per output on successive colour attachments, then
// rebinds whatever framebuffer was bound on entry.
bool renderCompatibility_initFbo(RenderCompatibility* compat) {
    const RcConfiguration& cfg = compat->config;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers(1, &compat->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, compat->framebuffer);
    glGenTextures(compat->outputCount, compat->outputTextures);
    bool ok = true;
    for (int i = 0; i < compat->outputCount; ++i) {
        const int w = cfg.outputWidths[i], h = cfg.outputHeights[i];
        // A zero or negative size fails the set-up, but a 1x1 texture is still made so every
        // attachment has storage.
        if (w <= 0 || h <= 0) ok = false;
        glBindTexture(GL_TEXTURE_2D, compat->outputTextures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w > 0 ? w : 1, h > 0 ? h : 1, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D,
                               compat->outputTextures[i], 0);
    }
    // Completeness is checked only when every size was valid.
    if (ok) ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!ok) {
        std::printf("renderCompatibility_initFbo failure, w:%d, h:%d\n", cfg.inputs[0].width,
                    cfg.inputs[0].height);
    }
    return ok;
}

// For each input, checks that its set-up size and line sizes make a usable layout and creates one
// texture per plane, without storage yet. Any failing input stops the loop and fails the whole
// configuration.
bool renderCompatibility_initUploadTextures(RenderCompatibility* compat) {
    for (int j = 0; j < compat->config.inputCount; ++j) {
        const InputPictureDesc& in = compat->config.inputs[j];
        RcUpload& up = compat->uploads[j];
        // Each input starts from an identity transform; only the x scale is set further down.
        setIdentity(compat->transforms[j]);
        if (in.format == PICTURE_FORMAT_EXTERNAL) {
            std::printf("renderCompatibility: external textures (format 11) are not available "
                        "on this platform\n");
            return false;
        }
        int lines[3];
        setupLines(in, lines);
        // Metadata may understate line sizes (width/2 for odd widths); the textures made here
        // are re-specified from each frame's own line sizes anyway.
        int need[3] = {};
        minimumLines(in.format, in.width, need);
        // Each line size is raised to at least the format's minimum for the set-up width, so
        // understated metadata does not reject the picture here.
        for (int k = 0; k < 3; ++k) lines[k] = lines[k] > need[k] ? lines[k] : need[k];
        Layout L;
        if (!layoutFor(in.format, in.width, in.height, lines, &L)) {
            std::printf("renderCompatibility: input %d: unusable picture %dx%d, stride %d, format %d\n",
                        j, in.width, in.height, in.stride, in.format);
            return false;
        }
        // Configured again: the textures of the previous configuration go first.
        if (up.planeCount > 0) glDeleteTextures(up.planeCount, up.textures);
        // Clears the previous plane count and texture names along with the rest of the record.
        std::memset(&up, 0, sizeof up);
        up.planeCount = L.planes;
        glGenTextures(L.planes, up.textures);
        // The storage comes with the first picture: an empty texture specified here would be
        // cleared by the driver (a full-size memset in software GL) only to be overwritten.
        for (int k = 0; k < L.planes; ++k) {
            up.internalFormats[k] = L.internal[k];
            up.formats[k] = L.fmt[k];
            up.types[k] = GL_UNSIGNED_BYTE;
            glBindTexture(GL_TEXTURE_2D, up.textures[k]);
            setTextureParameters(L.nearest ? GL_NEAREST : GL_LINEAR);
        }
        // Marks the input ready; renderTexture returns without uploading while any input lacks
        // this mark.
        up.flag = 1;
        // The set-up layout gives the first scales; each frame replaces them with its own.
        compat->transforms[j][0] = L.xscale;
        if (compat->converter) {
            std::memcpy(compat->converter->chromaScale[j], L.cscale, 4 * sizeof(float));
            compat->converter->texWidth[j] = L.texWidth0;
            std::memcpy(compat->converter->maxS[j], L.maxs, sizeof L.maxs);
        }
    }
    return true;
}

}  // namespace

extern "C" {

GLuint rcProgramTools_loadShaders(const char* vertexSource, const char* fragmentSource) {
    return openglutil_loadShaders(vertexSource, fragmentSource);
}

// Zeroed allocation: no program and all locations 0 until initProgram runs.
RcFlatRender* rcFlatRender_new(int platform) {
    RcFlatRender* converter = static_cast<RcFlatRender*>(std::calloc(1, sizeof(RcFlatRender)));
    if (converter) converter->platform = platform;
    return converter;
}

// Builds the conversion program for the first input's format. It returns false when the input
// count and merge flag do not match, the format has no program, or compilation fails, leaving the
// program 0 each time.
bool rcFlatRender_initProgram(RcFlatRender* converter, const RcConfiguration* configuration) {
    if (!converter || !configuration) return false;
    // Built again: the previous program goes first.
    if (converter->program) {
        glDeleteProgram(converter->program);
        converter->program = 0;
    }
    const int n = configuration->inputCount;
    // One unmerged input or several merged ones; several unmerged inputs get no program.
    const bool build = (n == 1 && configuration->merge == 0) || (n > 1 && configuration->merge == 1);
    if (!build) return false;
    // The first input's format is used for every input.
    const int format = configuration->inputs[0].format;
    converter->format = format;
    const PictureFormatDesc* desc = pictureFormat_find(format);
    if (!hasProgram(desc)) return false;
    // Platforms 0 and 1 get a default float precision, which GLSL ES fragment shaders require;
    // other platform values get none.
    const char* prefix = (converter->platform == 0 || converter->platform == 1)
                             ? "precision mediump float;\n"
                             : "";
    const char* body = desc->conversionFetch;
    char fragment[4096];
    // YUV formats join the shared head, the format's own fetch code and the shared tail; other
    // formats with a program use the plain copy shader.
    if (body)
        std::snprintf(fragment, sizeof fragment, "%s%s%s%s", prefix, kYuvHead, body, kYuvTail);
    else
        std::snprintf(fragment, sizeof fragment, "%s%s", prefix, kCopy);
    converter->program = rcProgramTools_loadShaders(kVertex, fragment);
    if (!converter->program) return false;
    const GLuint p = converter->program;
    converter->positionLocation = glGetAttribLocation(p, "a_Position");
    converter->texCoordLocation = glGetAttribLocation(p, "a_TexCoordinate");
    converter->sampleLocations[0] = glGetUniformLocation(p, "sample0");
    converter->sampleLocations[1] = glGetUniformLocation(p, "sample1");
    converter->sampleLocations[2] = glGetUniformLocation(p, "sample2");
    converter->xformLocation = glGetUniformLocation(p, "u_xform");
    converter->chromaScaleLocation = glGetUniformLocation(p, "u_cscale");
    converter->texWidthLocation = glGetUniformLocation(p, "u_texwidth");
    converter->maxSLocation = glGetUniformLocation(p, "u_maxs");
    return true;
}

// Draws one input into the current viewport with the program from initProgram, using the scales
// and colour settings stored for that input. Nothing is drawn without a program or transform, or
// with an input index outside 0 to PANO_MAX_INPUTS - 1.
void rcFlatRender_drawFrame(RcFlatRender* converter, const float* transform, int input) {
    if (!converter || !converter->program || !transform || input < 0 || input >= PANO_MAX_INPUTS)
        return;
    // A full-viewport strip of two triangles.
    static const float kPositions[8] = {-1, 1, -1, -1, 1, 1, 1, -1};
    // The first row of each plane lands at the bottom of the output texture.
    static const float kTexCoords[8] = {0, 1, 0, 0, 1, 1, 1, 0};
    glUseProgram(converter->program);
    // Sampler k reads unit k, the unit renderTexture binds plane k to.
    for (int k = 0; k < 3; ++k) glUniform1i(converter->sampleLocations[k], k);
    glUniformMatrix4fv(converter->xformLocation, 1, GL_FALSE, transform);
    glUniform4fv(converter->chromaScaleLocation, 1, converter->chromaScale[input]);
    glUniform1f(converter->texWidthLocation, converter->texWidth[input]);
    glUniform3fv(converter->maxSLocation, 1, converter->maxS[input]);
    float matrix[9], offset[3];
    // The range and colour space last stored on the converter choose the matrix and offset.
    pictureFormat_yuvToRgb(converter->fullRange, converter->colorSpace, matrix, offset);
    glUniformMatrix3fv(glGetUniformLocation(converter->program, "u_yuv2rgb"), 1, GL_FALSE, matrix);
    glUniform3fv(glGetUniformLocation(converter->program, "u_offset"), 1, offset);
    // With no array buffer bound, the pointers below are read from the static arrays in client
    // memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(converter->positionLocation);
    glEnableVertexAttribArray(converter->texCoordLocation);
    glVertexAttribPointer(converter->positionLocation, 2, GL_FLOAT, GL_FALSE, 0, kPositions);
    glVertexAttribPointer(converter->texCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(converter->positionLocation);
    glDisableVertexAttribArray(converter->texCoordLocation);
}

void rcFlatRender_delete(RcFlatRender* converter) {
    if (!converter) return;
    if (converter->program) glDeleteProgram(converter->program);
    std::free(converter);
}

// Zeroed allocation: no framebuffer, converter, uploads or outputs until configured.
RenderCompatibility* renderCompatibility_new(int platform) {
    RenderCompatibility* compat =
        static_cast<RenderCompatibility*>(std::calloc(1, sizeof(RenderCompatibility)));
    if (compat) compat->platform = platform;
    return compat;
}

// Copies the configuration and makes its textures: the output framebuffer unless sampling
// directly, then the plane textures and the conversion program. The output names and their count
// go to the optional out-pointers.
bool renderCompatibility_config(RenderCompatibility* compat, const RcConfiguration* configuration,
                                GLuint* outputs, int* outputCount) {
    if (!compat || !configuration) return false;
    compat->config = *configuration;
    for (int j = 0; j < PANO_MAX_INPUTS; ++j) setIdentity(compat->transforms[j]);
    const int n = configuration->inputCount;
    if (n <= 0 || n > PANO_MAX_INPUTS) return false;
    // One input must be unmerged and gives one output; several merged inputs give one output,
    // several unmerged give one each; any other merge value fails.
    if (n == 1) {
        if (configuration->merge != 0) return false;
        compat->outputCount = 1;
    } else if (configuration->merge == 1) {
        compat->outputCount = 1;
    } else if (configuration->merge == 0) {
        compat->outputCount = n;
    } else {
        return false;
    }
    // Direct sampling needs exactly one input and makes no output texture or framebuffer.
    if (configuration->direct) {
        if (n != 1) return false;
        compat->outputCount = 0;
    } else if (!compat->framebuffer && !renderCompatibility_initFbo(compat)) {
        return false;
    }
    // The converter is also made once and reused by later configurations.
    if (!compat->converter) compat->converter = rcFlatRender_new(compat->platform);
    if (!renderCompatibility_initUploadTextures(compat)) return false;
    // Sampled directly, the picture needs no conversion program.
    if (!configuration->direct && !rcFlatRender_initProgram(compat->converter, &compat->config) &&
        hasProgram(pictureFormat_find(configuration->inputs[0].format))) {
        std::printf("renderCompatibility: no conversion program for format %d\n",
                    configuration->inputs[0].format);
    }
    if (outputs) {
        for (int i = 0; i < compat->outputCount; ++i) outputs[i] = compat->outputTextures[i];
    }
    if (outputCount) *outputCount = compat->outputCount;
    return true;
}

// Uploads one frame per input and, unless sampling directly, converts them into the output
// framebuffer. Nothing happens without a frame list, or without a framebuffer in conversion mode.
void renderCompatibility_renderTexture(RenderCompatibility* compat, const FramePlanes* frames) {
    if (!compat || (!compat->framebuffer && !compat->config.direct) || !frames) return;
    const RcConfiguration& cfg = compat->config;
    // Check every input first: a frame that cannot be converted leaves the previous picture
    // in the output texture (a dropped frame) instead of a black or garbled one.
    Layout layouts[PANO_MAX_INPUTS];
    for (int j = 0; j < cfg.inputCount; ++j) {
        const InputPictureDesc& in = cfg.inputs[j];
        const FramePlanes& fr = frames[j];
        // An input whose textures were never set up stops the whole frame.
        if (!compat->uploads[j].flag) return;
        // The frame's own size, format and line sizes rule over the set-up values.
        const bool own = fr.width > 0;
        const int w = own ? fr.width : in.width;
        const int h = own ? fr.height : in.height;
        // Bit 1 of the warning mask prints this message only the first time.
        if (own && fr.format != in.format) {
            if (!(compat->warned & 1))
                std::printf("renderCompatibility: frame format %d differs from set-up format %d; "
                            "frame not converted\n", fr.format, in.format);
            compat->warned |= 1;
            return;
        }
        int lines[3];
        setupLines(in, lines);
        for (int k = 0; k < 3; ++k)
            if (fr.linesizes[k] > 0) lines[k] = fr.linesizes[k];
        // The frame must also have as many planes as textures were made at set-up.
        bool ok = layoutFor(in.format, w, h, lines, &layouts[j]) &&
                  layouts[j].planes == compat->uploads[j].planeCount;
        // A negative line size (a bottom-up picture) would be read forward from its last row.
        for (int k = 0; ok && k < layouts[j].planes; ++k)
            ok = fr.planes[k] != nullptr && fr.linesizes[k] >= 0;
        if (!ok) {
            if (!(compat->warned & 2))
                std::printf("renderCompatibility: frame %dx%d with line sizes %d/%d/%d does not fit "
                            "format %d; frame not converted\n", w, h, lines[0], lines[1], lines[2],
                            in.format);
            // Bit 2 of the warning mask prints this message only once.
            compat->warned |= 2;
            return;
        }
    }

    if (cfg.direct) {
        // Upload only: the model samples these textures while it draws.
        const Layout& L = layouts[0];
        RcUpload& up = compat->uploads[0];
        // Rows are uploaded one byte aligned, since the texture width already equals the line size
        // in texels.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int k = 0; k < L.planes; ++k) {
            glActiveTexture(GL_TEXTURE0 + RC_DIRECT_UNIT0 + k);
            glBindTexture(GL_TEXTURE_2D, up.textures[k]);
            setTextureParameters(L.nearest ? GL_NEAREST : GL_LINEAR);
            // Each frame re-specifies the texture at its own size, so a changed picture size needs
            // no new set-up.
            glTexImage2D(GL_TEXTURE_2D, 0, L.internal[k], L.texW[k], L.texH[k], 0, L.fmt[k],
                         GL_UNSIGNED_BYTE, frames[0].planes[k]);
            up.widths[k] = L.texW[k];
            up.heights[k] = L.texH[k];
        }
        compat->transforms[0][0] = L.xscale;
        if (compat->converter) {
            std::memcpy(compat->converter->chromaScale[0], L.cscale, 4 * sizeof(float));
            std::memcpy(compat->converter->maxS[0], L.maxs, sizeof L.maxs);
        }
        // Kept on the object for bindDirect, which builds the model's colour matrix from them.
        compat->fullRange = frames[0].fullRange;
        compat->colorSpace = frames[0].colorSpace;
        glActiveTexture(GL_TEXTURE0);
        return;
    }

    // The host may recreate its framebuffer (a widget resize), so go back to the one bound
    // on entry rather than the name remembered at set-up.
    GLint entry = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &entry);
    // A bound framebuffer other than this object's own is restored; if none is bound, or its own
    // is bound, the configured default is restored instead.
    const GLuint restore = (entry > 0 && static_cast<GLuint>(entry) != compat->framebuffer)
                               ? static_cast<GLuint>(entry)
                               : static_cast<GLuint>(cfg.defaultFramebuffer);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, compat->framebuffer);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    // Clears the area the rects leave uncovered.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 1);
    // The first output's size applies to every rect, as every input draws into that one target.
    const float outW = static_cast<float>(cfg.outputWidths[0]);
    const float outH = static_cast<float>(cfg.outputHeights[0]);
    for (int j = 0; j < cfg.inputCount; ++j) {
        const Layout& L = layouts[j];
        RcUpload& up = compat->uploads[j];
        for (int k = 0; k < L.planes; ++k) {
            glActiveTexture(GL_TEXTURE0 + k);
            glBindTexture(GL_TEXTURE_2D, up.textures[k]);
            setTextureParameters(L.nearest ? GL_NEAREST : GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, L.internal[k], L.texW[k], L.texH[k], 0, L.fmt[k],
                         GL_UNSIGNED_BYTE, frames[j].planes[k]);
            up.widths[k] = L.texW[k];
            up.heights[k] = L.texH[k];
        }
        compat->transforms[j][0] = L.xscale;
        if (compat->converter) {
            std::memcpy(compat->converter->chromaScale[j], L.cscale, 4 * sizeof(float));
            compat->converter->texWidth[j] = L.texWidth0;
            std::memcpy(compat->converter->maxS[j], L.maxs, sizeof L.maxs);
            compat->converter->fullRange = frames[j].fullRange;
            compat->converter->colorSpace = frames[j].colorSpace;
        }
        const float* r = cfg.rects[j];
        // Fractions become pixels: rect 0.5, 0, 0.5, 1 on a 3840x1920 output gives x 1920, width
        // 1920 and full height.
        glViewport(static_cast<GLint>(r[0] * outW), static_cast<GLint>(r[1] * outH),
                   static_cast<GLsizei>(r[2] * outW), static_cast<GLsizei>(r[3] * outH));
        // Textures are bound on units 0 to 2 just above, where the converter's samplers read them.
        rcFlatRender_drawFrame(compat->converter, compat->transforms[j], j);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, restore);
}

// Only non-cube sources in a format with direct fetch code qualify.
bool renderCompatibility_canSampleDirectly(int format, int kind) {
    const PictureFormatDesc* f = pictureFormat_find(format);
    return kind != 0 && f && f->directFetch;
}

// Binds the plane textures from RC_DIRECT_UNIT0 upward and sets the model program's scale and
// colour uniforms. The model program is left in use; the caller restores its own.
void renderCompatibility_bindDirect(RenderCompatibility* compat, GLuint program) {
    if (!compat || !compat->config.direct || !program) return;
    const RcUpload& up = compat->uploads[0];
    for (int k = 0; k < up.planeCount; ++k) {
        glActiveTexture(GL_TEXTURE0 + RC_DIRECT_UNIT0 + k);
        glBindTexture(GL_TEXTURE_2D, up.textures[k]);
    }
    glActiveTexture(GL_TEXTURE0);
    float columns[9], offset[3];
    pictureFormat_yuvToRgb(compat->fullRange, compat->colorSpace, columns, offset);
    const RcFlatRender* conv = compat->converter;
    glUseProgram(program);
    // The x scale comes from the last uploaded frame, or from set-up if none was uploaded yet.
    glUniform1f(glGetUniformLocation(program, "pano_xscale"), compat->transforms[0][0]);
    if (conv) {
        glUniform4fv(glGetUniformLocation(program, "pano_cscale"), 1, conv->chromaScale[0]);
        glUniform3fv(glGetUniformLocation(program, "pano_maxs"), 1, conv->maxS[0]);
    }
    glUniformMatrix3fv(glGetUniformLocation(program, "pano_yuv2rgb"), 1, GL_FALSE, columns);
    glUniform3fv(glGetUniformLocation(program, "pano_offset"), 1, offset);
}

// Deletes every input's plane textures, the outputs, the framebuffer and the converter's program;
// the GL context must be current.
void renderCompatibility_delete(RenderCompatibility* compat) {
    if (!compat) return;
    for (int j = 0; j < PANO_MAX_INPUTS; ++j) {
        if (compat->uploads[j].planeCount > 0)
            glDeleteTextures(compat->uploads[j].planeCount, compat->uploads[j].textures);
    }
    if (compat->outputCount > 0) glDeleteTextures(compat->outputCount, compat->outputTextures);
    if (compat->framebuffer) glDeleteFramebuffers(1, &compat->framebuffer);
    rcFlatRender_delete(compat->converter);
    std::free(compat);
}

}  // extern "C"
