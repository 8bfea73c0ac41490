// "hvio:" and the disk cache: the player's I/O manager keeps, per cached URL (a tree), the
// ranges of the remote file that are stored in one data file, and a text map of them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "media/io/hvio_cache_map.h"
#include "media/io/hvio_internal.h"

// Backs a "cache:" input with a local data file that stores ranges of the remote file, plus a text
// map that records where each range lies. HvIoManagerCore holds, under one mutex, the trees keyed
// by file index, the data file descriptor and the append position. A player's HvIoManager shares
// this core through a shared_ptr with every CacheLayer it opens. hvio_manager_open configures the
// core from the open's options and wraps the inner URL in a CacheLayer, or opens the URL straight
// when the data file cannot be used. A CacheLayer serves a read from the data file when an entry
// covers the position; otherwise it fetches from the inner URL and stores what it got, while an
// optional fill thread keeps a window ahead of the read position filled.
#define CACHE_DEFAULT_MAX_CAPACITY 536870912LL
// Upper bound on a map file that load_map_l accepts; a larger one is refused, and configure_l then
// treats the map as foreign.
#define CACHE_MAP_MAX_BYTES (64LL * 1024 * 1024)
// Largest chunk the fill thread fetches in one step.
#define CACHE_PIECE 65536
// Reads wait in slices this long so they can recheck interruption, fill errors and EOF between
// wakeups.
#define CACHE_WAIT_SLICE_MS 10

typedef HvCacheEntry CacheEntry;
typedef HvCacheTree CacheTree;

// Every member is guarded by m; methods ending in _l expect the caller to hold it.
struct HvIoManagerCore {
    std::mutex m;
    HvIoStats* stats = nullptr;
    // Keyed by file index; each tree maps logical positions in one remote file to ranges in the
    // shared data file.
    std::map<int64_t, CacheTree> trees;
    std::string data_path;
    std::string map_path;
    int fd = -1;
    // Set to the map's end on load, or to the data file size when the map is foreign.
    int64_t used = 0;  // next write position in the data file
    int64_t max_capacity = CACHE_DEFAULT_MAX_CAPACITY;
    bool auto_save = false;
    bool map_loaded = false;
    bool map_foreign = false;  // a map exists that this player did not parse: left as it is
    int share_count = 0;  // while > 0 the cache is never flushed
    // Set after a failed write or a flush that cannot happen; find_l and store_l then do nothing
    // until configure_l sees new paths.
    bool disabled = false;
    // Total bytes served from the data file, reported as cache_count_bytes.
    int64_t served = 0;

    // Runs when the last shared_ptr holder goes, so the player's manager and every layer it opened
    // must be gone first.
    ~HvIoManagerCore() {
        std::lock_guard<std::mutex> l(m);
        if (auto_save) save_map_l();
        if (fd >= 0) close(fd);
    }

    CacheTree* tree_l(int64_t index) {
        auto it = trees.find(index);
        return it == trees.end() ? nullptr : &it->second;
    }

    // The data file content is flushed to disk before the map that describes it is replaced.
    // A map this player did not parse belongs to someone else: it is never written.
    int save_map_l() {
        if (map_path.empty() || map_foreign) return 0;
        // Without this sync, a map on disk could point at bytes the data file does not yet durably
        // hold.
        if (fd >= 0) fdatasync(fd);
        std::string text = hvio_cache_map_format(trees);
        int ret = atomicFile_writeAll(map_path.c_str(), text.data(), text.size(), 0644);
        if (ret != ATOMIC_FILE_OK) {
            if (ret == ATOMIC_FILE_NOT_REGULAR)
                av_log(nullptr, AV_LOG_ERROR, "hvio cache: map %s is not a regular file, not written\n",
                       map_path.c_str());
            else
                av_log(nullptr, AV_LOG_ERROR, "hvio cache: could not write map %s: %s\n", map_path.c_str(),
                       strerror(errno));
            // Every write failure maps to EIO; callers that ignore the result go on with the old
            // map on disk.
            return AVERROR(EIO);
        }
        return 0;
    }

    // Reads the map without blocking (a FIFO or a device under its name is refused, never
    // waited on); false when there is none to read or it was refused.
    bool load_map_l(int64_t data_size) {
        int mfd = open(map_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        // A missing map is not a refusal: true lets the caller own a new map with empty trees,
        // while any other open failure returns false and becomes map_foreign.
        if (mfd < 0) return errno == ENOENT;
        struct stat st;
        // fstat checks what was actually opened on the descriptor, not what the name points at
        // later.
        if (fstat(mfd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > CACHE_MAP_MAX_BYTES) {
            av_log(nullptr, AV_LOG_ERROR, "hvio cache: map %s refused (not a regular file or too large)\n",
                   map_path.c_str());
            close(mfd);
            return false;
        }
        std::string text((size_t)st.st_size, '\0');
        size_t got = 0;
        // Reads up to the size fstat reported; a file that turns out shorter ends the loop, and
        // text is cut to what arrived.
        while (got < text.size()) {
            ssize_t r = ::read(mfd, &text[got], text.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += (size_t)r;
        }
        close(mfd);
        text.resize(got);
        // data_size is the data file's size, so the parser can drop trees whose span runs past its
        // end.
        HvCacheMapDropped dropped = hvio_cache_map_parse(text, data_size, &trees);
        if (dropped.trees || dropped.entries || dropped.overlaps)
            av_log(nullptr, AV_LOG_WARNING,
                   "hvio cache: map %s: %d trees, %d entries and %d overlapping entries dropped\n", map_path.c_str(),
                   dropped.trees, dropped.entries, dropped.overlaps);
        // New writes go after the furthest byte any tree still claims.
        used = hvio_cache_map_end(trees);
        map_loaded = true;
        return true;
    }

    // Forgets every cached range but keeps the trees and their file sizes, so open layers still
    // find their tree; writing restarts at offset 0 over the old bytes.
    void drop_all_l() {
        for (auto& kv : trees) {
            kv.second.entries.clear();
            kv.second.init_pos = -1;
            kv.second.phys_size = 0;
        }
        used = 0;
    }

    // Takes the cache options of one open. 0, or a negative error when no data file can be used.
    int configure_l(const AVDictionary* opts) {
        std::string path = hvio_dict_str(opts, "cache_file_path");
        std::string map = hvio_dict_str(opts, "cache_map_path");
        // A different data or map path starts a new cache: the old map is saved if asked, and all
        // state is reset before the new file is opened below.
        if (path != data_path || map != map_path) {
            if (auto_save) save_map_l();
            if (fd >= 0) close(fd);
            fd = -1;
            trees.clear();
            used = 0;
            map_loaded = false;
            disabled = false;
            data_path = path;
            map_path = map;
        }
        // These options are taken on every open, so the latest open's values apply to the whole
        // shared core.
        auto_save = hvio_dict_int(opts, "auto_save_map", 0) != 0;
        int64_t cap = hvio_dict_int(opts, "cache_max_capacity", CACHE_DEFAULT_MAX_CAPACITY);
        max_capacity = cap > 0 ? cap : CACHE_DEFAULT_MAX_CAPACITY;
        if (data_path.empty()) return AVERROR(EINVAL);
        // The data file is opened once per path pair; a later open with the same paths only
        // refreshes the options above.
        if (fd < 0) {
            // Never waits on a FIFO; one player at a time writes a data file (and its map).
            fd = open(data_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
            if (fd < 0) {
                int err = errno;
                av_log(nullptr, AV_LOG_ERROR, "hvio cache: cannot open %s: %s\n", data_path.c_str(), strerror(err));
                return AVERROR(err);
            }
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                av_log(nullptr, AV_LOG_ERROR, "hvio cache: %s is not a regular file, playing without the cache\n",
                       data_path.c_str());
                close(fd);
                fd = -1;
                return AVERROR(EINVAL);
            }
            // O_NONBLOCK was only there to keep open from blocking; reads and writes on the
            // regular file go blocking from here.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // The lock lasts as long as fd stays open, so a second process on the same data file
            // plays without the cache.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                av_log(nullptr, AV_LOG_WARNING,
                       "hvio cache: %s is in use by another player, playing without the cache\n", data_path.c_str());
                close(fd);
                fd = -1;
                return AVERROR(EBUSY);
            }
            map_foreign = false;
            if (!map_path.empty()) {
                // The map is parsed at most once per path pair and only when asked; map_loaded
                // keeps a reopen from parsing over live trees.
                bool parse = !map_loaded && hvio_dict_int(opts, "parse_cache_map", 0);
                if (parse && !load_map_l((int64_t)st.st_size)) {
                    map_foreign = true;  // refused: left alone
                } else if (!parse && !map_loaded) {
                    struct stat ms;
                    // lstat does not follow a symlink, so even a dangling link under the map's
                    // name counts as an existing map.
                    map_foreign = lstat(map_path.c_str(), &ms) == 0;
                }
            }
            if (map_foreign) {
                // The data the map describes stays as it is: writing goes after it.
                av_log(nullptr, AV_LOG_INFO, "hvio cache: map %s not parsed, left unchanged\n", map_path.c_str());
                // Example: with a 10 MB data file and a foreign map, the first store goes to
                // offset 10 MB.
                used = (int64_t)st.st_size;
            } else if ((int64_t)st.st_size < used) {
                av_log(nullptr, AV_LOG_WARNING,
                       "hvio cache exist is error, will delete last_physical_pos = %" PRId64
                       ", cur_exist_file_size = %" PRId64 "\n",
                       used, (int64_t)st.st_size);
                trees.clear();
                used = 0;
                if (ftruncate(fd, 0) != 0) av_log(nullptr, AV_LOG_WARNING, "hvio cache: truncate failed\n");
                save_map_l();
            } else if (st.st_size > 0) {
                av_log(nullptr, AV_LOG_INFO, "hvio cache will use the data that already exists\n");
            }
        }
        return 0;
    }

    // Stores bytes read at logical position pos of tree t. A write that would reach the
    // capacity first flushes the whole cache; while the map is shared the cache switches off.
    void store_l(int64_t index, int64_t pos, const uint8_t* buf, int n) {
        // Skipped stores are silent; callers still return the bytes they read.
        if (disabled || fd < 0 || n <= 0) return;
        CacheTree* t = tree_l(index);
        if (!t) return;
        // Example: used 500 MB, n 64 KiB and a 500 MB capacity: every range is dropped and this
        // write goes to offset 0.
        if (used + n > max_capacity) {
            av_log(nullptr, AV_LOG_WARNING, "hvio_cache_file_overrang will flush file\n");
            // A flush would throw away bytes that a shared or foreign map still describes, and a
            // write larger than the capacity would not fit even in an empty file.
            if (share_count > 0 || map_foreign || n > max_capacity) {
                av_log(nullptr, AV_LOG_WARNING, "hvio cache: cannot flush now, cache switched off\n");
                disabled = true;
                return;
            }
            drop_all_l();
            // The old map must not outlive the bytes it describes.
            save_map_l();
        }
        // Always appends at used; a short write switches the cache off before any entry is
        // recorded, so no entry points at unwritten bytes.
        ssize_t w = pwrite(fd, buf, (size_t)n, used);
        if (w != n) {
            av_log(nullptr, AV_LOG_ERROR, "hvio cache: write failed, cache switched off\n");
            disabled = true;
            return;
        }
        // Coalescing example: prev covers logical 0..65536 at physical 1000; with pos 65536 and
        // used 66536, prev grows to 131072 bytes instead of a new entry being added.
        auto next = t->entries.lower_bound(pos);
        bool extended = false;
        if (next != t->entries.begin()) {
            CacheEntry& prev = std::prev(next)->second;
            if (prev.logical + prev.size == pos && prev.physical + prev.size == used) {
                prev.size += n;
                extended = true;
            }
        }
        // Otherwise a new entry keyed by pos is added, replacing any entry already at pos.
        if (!extended) t->entries[pos] = CacheEntry{pos, used, n};
        // init_pos is the tree's first physical byte; phys_size runs from it to the furthest byte
        // written for this tree, including bytes other trees wrote in between.
        if (t->init_pos < 0) t->init_pos = used;
        t->phys_size = std::max(t->phys_size, used + n - t->init_pos);
        used += n;
    }

    // The entry covering pos, or null; *gap_end gets where the next cached range begins.
    const CacheEntry* find_l(int64_t index, int64_t pos, int64_t* gap_end) {
        *gap_end = INT64_MAX;
        // gap_end stays INT64_MAX when no later entry exists, so fetch does not cap its read.
        if (disabled) return nullptr;
        CacheTree* t = tree_l(index);
        if (!t) return nullptr;
        // Example: entries at 0 (size 100) and 300; pos 150 finds the entry at 0, which ends at
        // 100, so the result is null and gap_end is 300.
        auto next = t->entries.upper_bound(pos);
        if (next != t->entries.end()) *gap_end = next->first;
        if (next == t->entries.begin()) return nullptr;
        const CacheEntry& e = std::prev(next)->second;
        return pos < e.logical + e.size ? &e : nullptr;
    }

    // Follows touching entries from pos and returns the count of contiguous cached bytes starting
    // there; 0 when pos is not cached.
    int64_t cached_ahead_l(int64_t index, int64_t pos) {
        int64_t p = pos;
        int64_t gap;
        while (const CacheEntry* e = find_l(index, p, &gap)) p = e->logical + e->size;
        return p - pos;
    }
};

// Player-side handle; layers keep the core alive through their own shared_ptr after the handle is
// freed.
struct HvIoManager {
    std::shared_ptr<HvIoManagerCore> core;
};

HvIoManager* hvio_manager_create(HvIoStats* stats) {
    HvIoManager* m = new (std::nothrow) HvIoManager();
    if (!m) return nullptr;
    m->core = std::make_shared<HvIoManagerCore>();
    m->core->stats = stats;
    return m;
}

void hvio_manager_free(HvIoManager** manager) {
    if (!manager) return;
    delete *manager;
    *manager = nullptr;
}

// Hands out the core so an open context can give the same core to every layer.
std::shared_ptr<HvIoManagerCore> hvio_manager_core(HvIoManager* manager) { return manager ? manager->core : nullptr; }

// Saves the map and syncs the data file, then forbids flushes until a matching did_share call; the
// count rises even when the save failed.
int hvio_manager_will_share_cache_map(HvIoManager* manager) {
    if (!manager) return AVERROR(EINVAL);
    HvIoManagerCore* c = manager->core.get();
    std::lock_guard<std::mutex> l(c->m);
    av_log(nullptr, AV_LOG_INFO, "will share cache\n");
    int ret = c->save_map_l();
    if (c->fd >= 0) fsync(c->fd);
    c->share_count++;
    return ret;
}

int hvio_manager_did_share_cache_map(HvIoManager* manager) {
    if (!manager) return AVERROR(EINVAL);
    HvIoManagerCore* c = manager->core.get();
    std::lock_guard<std::mutex> l(c->m);
    av_log(nullptr, AV_LOG_INFO, "did share cache\n");
    // Extra did_share calls are ignored rather than driving the count negative.
    if (c->share_count > 0) c->share_count--;
    return 0;
}

// Returns the total tree count, which can exceed max; only the first max slots are filled, and out
// may be null to ask for the count alone.
int hvio_manager_trees(HvIoManager* manager, HvIoTreeInfo* out, int max) {
    if (!manager) return 0;
    HvIoManagerCore* c = manager->core.get();
    std::lock_guard<std::mutex> l(c->m);
    int i = 0;
    for (auto& kv : c->trees) {
        if (out && i < max) {
            HvIoTreeInfo& info = out[i];
            info.index = kv.second.index;
            info.physical_init_pos = kv.second.init_pos;
            info.physical_size = kv.second.phys_size;
            info.file_size = kv.second.file_size;
            info.entry_count = (int)kv.second.entries.size();
            info.cached_bytes = 0;
            for (auto& e : kv.second.entries) info.cached_bytes += e.second.size;
        }
        i++;
    }
    return i;
}

int64_t hvio_manager_cached_at(HvIoManager* manager, int64_t index, int64_t pos) {
    if (!manager) return 0;
    std::lock_guard<std::mutex> l(manager->core->m);
    return manager->core->cached_ahead_l(index, pos);
}

int64_t hvio_manager_used_size(HvIoManager* manager) {
    if (!manager) return 0;
    std::lock_guard<std::mutex> l(manager->core->m);
    return manager->core->used;
}

// ---------------------------------------------------------------- the cache layer

namespace {

// Reads one remote file through the shared cache. pos_ and the fill state sit under m_, the inner
// connection under inner_m_, and mgr_->m is taken alone or inside one of them; m_ is never held
// while inner_m_ is taken.
class CacheLayer : public HvIoLayer {
public:
    CacheLayer(const HvIoOpenCtx& ctx, std::shared_ptr<HvIoManagerCore> mgr, const std::string& url,
               const AVDictionary* opts)
        : ctx_(ctx), mgr_(std::move(mgr)), url_(url) {
        // The options are copied because open_inner reuses them for every later connection.
        av_dict_copy(&opts_, opts, 0);
        intr_.parent = ctx.interrupt;
        index_ = hvio_dict_int(opts, "cur_file_no", 0);
        only_file_ = hvio_dict_int(opts, "only_read_file", 0) != 0;
        // A file-only layer never fetches, so it runs no fill thread.
        fwd_cap_ = only_file_ ? 0 : std::max<int64_t>(0, hvio_dict_int(opts, "cache_file_forwards_capacity", 0));
    }

    // abort is set under m_ so fill_loop, which checks it with m_ held, cannot miss the wakeup;
    // the thread is joined before inner_ goes.
    ~CacheLayer() override {
        {
            std::lock_guard<std::mutex> l(m_);
            intr_.abort = 1;
        }
        cond_.notify_all();
        if (thread_.joinable()) thread_.join();
        inner_.reset();
        av_dict_free(&opts_);
    }

    int open() {
        int64_t known = -1;
        {
            std::lock_guard<std::mutex> l(mgr_->m);
            CacheTree* t = mgr_->tree_l(index_);
            if (t) known = t->file_size;
        }
        // A file size recorded in the tree lets the layer open with no network request; otherwise
        // the inner URL is opened and asked for its size.
        if (known <= 0) {
            if (only_file_) return AVERROR(ENOENT);
            int ret = open_inner();
            if (ret < 0) return ret;
            known = inner_->seek(0, HVIO_SEEK_SIZE);
        }
        size_ = known;
        {
            std::lock_guard<std::mutex> l(mgr_->m);
            // operator[] creates the tree when this index is first opened.
            CacheTree& t = mgr_->trees[index_];
            t.index = index_;
            if (t.file_size != size_) {
                // Another file under this index: what was cached for it no longer applies.
                t.entries.clear();
                t.file_size = size_;
            }
        }
        if (fwd_cap_ > 0) {
            try {
                // std::thread can throw; the error return lets the caller destroy a layer that has
                // no thread to join.
                thread_ = std::thread([this] { fill_loop(); });
            } catch (...) {
                return AVERROR(ENOMEM);
            }
        }
        return 0;
    }

    int read(uint8_t* buf, int size) override {
        if (size <= 0) return 0;
        // size_ is fixed after open, so this check needs no lock.
        if (size_ >= 0 && pos_ >= size_) return AVERROR_EOF;
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            // Cached bytes come first; the notify lets the fill thread see the new position.
            int n = read_cached(buf, size);
            if (n > 0) {
                pos_ += n;
                l.unlock();
                cond_.notify_all();
                report();
                return n;
            }
            if (n < 0) return n;
            bool off;
            {
                std::lock_guard<std::mutex> ml(mgr_->m);
                off = mgr_->disabled;
            }
            // With no fill thread, or with the cache switched off, the read goes straight to the
            // inner URL, which still stores what it gets.
            if (!thread_.joinable() || off) {
                l.unlock();
                return read_through(buf, size);
            }
            // A fill error or EOF is reported only once the read position reaches where it
            // happened.
            if (fill_error_ && fill_error_pos_ == pos_) return fill_error_;
            if (fill_eof_ && pos_ >= fill_eof_pos_) return AVERROR_EOF;
            if (intr_.interrupted()) return AVERROR_EXIT;
            // Wakes the fill thread, then waits one slice for it to store the bytes at pos_.
            cond_.notify_all();
            cond_.wait_for(l, std::chrono::milliseconds(CACHE_WAIT_SLICE_MS));
        }
    }

    int64_t seek(int64_t pos, int whence) override {
        if (whence == HVIO_SEEK_SIZE) return size_;
        int64_t target;
        {
            std::lock_guard<std::mutex> l(m_);
            if (whence == SEEK_SET)
                target = pos;
            else if (whence == SEEK_CUR)
                target = pos_ + pos;
            else if (whence == SEEK_END && size_ >= 0)
                target = size_ + pos;
            else
                return AVERROR(EINVAL);
            // Seeking to exactly size_ is allowed; the next read then returns EOF.
            if (target < 0 || (size_ >= 0 && target > size_)) return AVERROR(EINVAL);
            pos_ = target;
            // A seek clears a fill error so the new position gets a fresh try; fill_eof_ stays,
            // since the end of the file does not move.
            fill_error_ = 0;
        }
        cond_.notify_all();
        return target;
    }

    std::string inner_url() const override { return url_; }

private:
    // HTTP is opened right at the first byte needed (no request for bytes that are cached).
    int open_inner(int64_t at = 0) {
        HvIoOpenCtx c = ctx_;
        c.interrupt = intr_.cb();
        // An ffio: prefix is stripped so the scheme check sees the real URL.
        std::string u = url_.compare(0, 5, "ffio:") == 0 ? url_.substr(5) : url_;
        bool http = u.compare(0, 5, "http:") == 0 || u.compare(0, 6, "https:") == 0;
        AVDictionary* o = nullptr;
        av_dict_copy(&o, opts_, 0);
        // For HTTP, the offset option starts the request at at; other inputs open at 0, and fetch
        // seeks them.
        if (http && at > 0) av_dict_set_int(&o, "offset", at, 0);
        int ret = hvio_ffio_open(c, u, o, &inner_);
        av_dict_free(&o);
        inner_pos_ = http ? at : 0;
        if (ret < 0) av_log(nullptr, AV_LOG_ERROR, "hvio cache: cannot open %s\n", url_.c_str());
        return ret;
    }

    // Bytes at pos_ from the data file: > 0, 0 when not cached, or an error.
    int read_cached(uint8_t* buf, int size) {
        std::lock_guard<std::mutex> ml(mgr_->m);
        int64_t gap;
        const CacheEntry* e = mgr_->find_l(index_, pos_, &gap);
        if (!e) return 0;
        // Never reads past the entry's end; the next call finds the following entry.
        int n = (int)std::min<int64_t>(size, e->logical + e->size - pos_);
        ssize_t r = pread(mgr_->fd, buf, (size_t)n, e->physical + (pos_ - e->logical));
        if (r != n) {
            av_log(nullptr, AV_LOG_WARNING, "%s cache file is bad, will try recreate\n", url_.c_str());
            // A short read means the data file no longer holds what the trees say, so every range
            // is dropped and the caller fetches again.
            mgr_->drop_all_l();
            return 0;
        }
        mgr_->served += n;
        return n;
    }

    // Reads from the inner URL at pos and stores what it got. Caller holds no lock.
    int fetch(int64_t pos, uint8_t* buf, int size, int64_t* at) {
        // Shared by the read path and the fill thread, so only one of them uses the inner URL at a
        // time.
        std::lock_guard<std::mutex> il(inner_m_);
        if (only_file_) return AVERROR(EIO);
        if (!inner_) {
            int ret = open_inner(pos);
            if (ret < 0) return ret;
        }
        if (inner_pos_ != pos) {
            int64_t r = inner_->seek(pos, SEEK_SET);
            if (r < 0) return (int)r;
            inner_pos_ = r;
        }
        {
            std::lock_guard<std::mutex> ml(mgr_->m);
            int64_t gap;
            mgr_->find_l(index_, pos, &gap);
            // Stops the read at the next cached range so stored ranges never overlap. Example: pos
            // 1000, next entry at 1500, size 65536: at most 500 bytes are read.
            if (gap != INT64_MAX) size = (int)std::min<int64_t>(size, gap - pos);
        }
        int n = inner_->read(buf, size);
        // A zero read becomes EOF, so callers never see 0 from a fetch.
        if (n <= 0) return n == 0 ? AVERROR_EOF : n;
        inner_pos_ += n;
        *at = pos;
        std::lock_guard<std::mutex> ml(mgr_->m);
        // store_l may switch the cache off; the bytes are returned all the same.
        mgr_->store_l(index_, pos, buf, n);
        return n;
    }

    // pos_ is sampled, then advanced only on success; m_ is not held across the network read.
    int read_through(uint8_t* buf, int size) {
        int64_t pos;
        {
            std::lock_guard<std::mutex> l(m_);
            pos = pos_;
        }
        int64_t at = 0;
        int n = fetch(pos, buf, size, &at);
        if (n > 0) {
            std::lock_guard<std::mutex> l(m_);
            pos_ = pos + n;
        }
        report();
        return n;
    }

    // Samples pos_ and the manager state under separate locks, then sends one statistics event
    // outside both.
    void report() {
        HvCacheStatistic s{};
        int64_t pos;
        {
            std::lock_guard<std::mutex> l(m_);
            pos = pos_;
        }
        {
            std::lock_guard<std::mutex> ml(mgr_->m);
            s.cache_physical_pos = mgr_->used;
            s.cache_file_forwards = mgr_->cached_ahead_l(index_, pos);
            s.cache_count_bytes = mgr_->served;
        }
        s.cache_file_pos = pos;
        s.logical_file_size = size_;
        hvio_stats_event(mgr_->stats, HVIO_EVT_CACHE_STATISTIC, &s, sizeof(s));
    }

    // Keeps up to fwd_cap_ bytes ahead of the read position in the data file.
    void fill_loop() {
        std::vector<uint8_t> piece(CACHE_PIECE);
        std::unique_lock<std::mutex> l(m_);
        // Each round measures what is already cached from pos_ and fetches the piece right after
        // it.
        while (!intr_.abort) {
            int64_t pos = pos_;
            int64_t ahead;
            bool off;
            {
                std::lock_guard<std::mutex> ml(mgr_->m);
                ahead = mgr_->cached_ahead_l(index_, pos);
                off = mgr_->disabled;
            }
            int64_t p = pos + ahead;
            // Idles, waking every 100 ms or on notify, while the cache is off, the window is full,
            // the file end or a recorded EOF is reached, or an error sits at the next position.
            if (off || ahead >= fwd_cap_ || (size_ >= 0 && p >= size_) || (fill_eof_ && p >= fill_eof_pos_) ||
                (fill_error_ && fill_error_pos_ == p)) {
                cond_.wait_for(l, std::chrono::milliseconds(100));
                continue;
            }
            // Example: fwd_cap_ 100000 and ahead 60000 give want 40000, under the piece size.
            int want = (int)std::min<int64_t>(CACHE_PIECE, fwd_cap_ - ahead);
            // m_ is released during the fetch so reads and seeks go on meanwhile.
            l.unlock();
            int64_t at = 0;
            int n = fetch(p, piece.data(), want, &at);
            l.lock();
            if (n == AVERROR_EOF) {
                fill_eof_ = 1;
                fill_eof_pos_ = p;
            } else if (n < 0 && !(n == AVERROR_EXIT && intr_.interrupted())) {
                fill_error_ = n;
                fill_error_pos_ = p;
            } else if (n < 0) {
                // Interrupted without abort: a short pause before the next try.
                if (!intr_.abort) cond_.wait_for(l, std::chrono::milliseconds(CACHE_WAIT_SLICE_MS));
            }
            cond_.notify_all();
        }
    }

    HvIoOpenCtx ctx_;
    std::shared_ptr<HvIoManagerCore> mgr_;
    std::string url_;
    AVDictionary* opts_ = nullptr;
    HvIoInterrupt intr_;
    int64_t index_ = 0;
    bool only_file_ = false;
    int64_t fwd_cap_ = 0;
    // -1 until open; then the file size from the tree or from the inner URL.
    int64_t size_ = -1;

    std::mutex inner_m_;  // the inner URL and its position
    std::unique_ptr<HvIoLayer> inner_;
    // Position of the inner connection, so fetch seeks only when the wanted position differs.
    int64_t inner_pos_ = 0;

    std::mutex m_;  // read position and fill state
    std::condition_variable cond_;
    std::thread thread_;
    int64_t pos_ = 0;
    int fill_eof_ = 0;
    // Where the inner URL reported EOF; reads at or past it return EOF.
    int64_t fill_eof_pos_ = 0;
    int fill_error_ = 0;
    // Position of the last fill error, which reads at that position return.
    int64_t fill_error_pos_ = 0;
};

}  // namespace

int hvio_manager_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                      std::unique_ptr<HvIoLayer>* out) {
    std::string rest;
    // Only a cache: prefix selects caching; anything else opens as an ordinary layer.
    if (inner.compare(0, 6, "cache:") != 0) return hvio_layer_open(ctx, inner, opts, out);
    rest = inner.substr(6);
    // Without a manager of the player's, the input gets one of its own.
    std::shared_ptr<HvIoManagerCore> mgr = ctx.manager ? ctx.manager : std::make_shared<HvIoManagerCore>();
    // cache_file_close, or a configure that fails, opens the rest as plain ffio so playback goes
    // on without the cache.
    bool straight = hvio_dict_int(opts, "cache_file_close", 0) != 0;
    if (!straight) {
        std::lock_guard<std::mutex> l(mgr->m);
        straight = mgr->configure_l(opts) < 0;
    }
    if (straight) return hvio_layer_open(ctx, rest.compare(0, 5, "ffio:") == 0 ? rest : "ffio:" + rest, opts, out);
    std::unique_ptr<CacheLayer> l(new (std::nothrow) CacheLayer(ctx, mgr, rest, opts));
    if (!l) return AVERROR(ENOMEM);
    int ret = l->open();
    // A failed open destroys the layer here.
    if (ret < 0) return ret;
    *out = std::move(l);
    return 0;
}
