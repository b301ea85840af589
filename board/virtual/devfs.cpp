#include "devfs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "board.h"
#include "kstub.h"

namespace {

DevFs &fs(fuse_req_t req) {
    return *static_cast<DevFs *>(fuse_req_userdata(req));
}

file *open_file(const fuse_file_info *fi) {
    return reinterpret_cast<file *>(uintptr_t(fi->fh));
}

// A module error as an errno; an interrupted wait restarts nothing here.
int to_errno(long ret) {
    return -ret == KSTUB_ERESTARTSYS ? EINTR : int(-ret);
}

struct stat node_stat(const DevFs &d) {
    struct stat st = {};
    st.st_ino = FUSE_ROOT_ID;
    st.st_mode = S_IFREG | d.access.mode;
    st.st_nlink = 1;
    st.st_uid = d.access.uid;
    st.st_gid = d.access.gid;
    // as a character device: no size, so O_APPEND also lands on position 0
    st.st_size = 0;
    st.st_blksize = 4096;
    st.st_atim = st.st_mtim = st.st_ctim = d.born;
    return st;
}

void devfs_getattr(fuse_req_t req, fuse_ino_t, fuse_file_info *) {
    const struct stat st = node_stat(fs(req));
    fuse_reply_attr(req, &st, 0.0);
}

// O_TRUNC comes with the open, which ignores it as a device's open does;
// a size given later is refused as for any file that is not a regular one.
void devfs_init(void *, fuse_conn_info *conn) {
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC)
        conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
}

// ftruncate and truncate fail on a device; new times are accepted, as
// touch on the real node is; the node's owner and mode are the rule's.
void devfs_setattr(fuse_req_t req, fuse_ino_t, struct stat *, int to_set, fuse_file_info *) {
    if (to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
        fuse_reply_err(req, EPERM);
        return;
    }
    if (to_set & FUSE_SET_ATTR_SIZE) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    const struct stat st = node_stat(fs(req));
    fuse_reply_attr(req, &st, 0.0);
}

void devfs_open(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    // a device's inode has no direct I/O
    if (fi->flags & O_DIRECT) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    int err = 0;
    file *f = fs(req).board->open(&err);
    if (!f) {
        fuse_reply_err(req, to_errno(err));
        return;
    }
    fi->fh = uint64_t(uintptr_t(f));
    // every read and write reaches the module, at the caller's position
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (fuse_reply_open(req, fi) != 0)
        fs(req).board->release(f); // the opener is gone: no release will come
}

void devfs_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *fi) {
    std::vector<char> buf(size);
    long long pos = off;
    const long n = fs(req).board->read_at(open_file(fi), buf.data(), size, &pos);
    if (n < 0)
        fuse_reply_err(req, to_errno(n));
    else
        fuse_reply_buf(req, buf.data(), size_t(n));
}

void devfs_write(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t off,
                 fuse_file_info *fi) {
    DevFs &d = fs(req);
    if (d.on_write)
        d.on_write(off, size);
    long long pos = off;
    const long n = d.board->write_at(open_file(fi), buf, size, &pos);
    if (n < 0)
        fuse_reply_err(req, to_errno(n));
    else
        fuse_reply_write(req, size_t(n));
}

// The module has no fsync: the kernel answers EINVAL for it.  (Left out,
// FUSE would take ENOSYS as "nothing to do" and report success.)
void devfs_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info *) {
    fuse_reply_err(req, EINVAL);
}

void devfs_release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    fs(req).board->release(open_file(fi));
    fuse_reply_err(req, 0);
}

// No flock or lock operation: the kernel keeps advisory locks itself, so a
// second LOCK_EX | LOCK_NB gets EWOULDBLOCK as on the real node.
fuse_lowlevel_ops make_ops() {
    fuse_lowlevel_ops ops = {};
    ops.init = devfs_init;
    ops.getattr = devfs_getattr;
    ops.setattr = devfs_setattr;
    ops.open = devfs_open;
    ops.read = devfs_read;
    ops.write = devfs_write;
    ops.fsync = devfs_fsync;
    ops.release = devfs_release;
    return ops;
}

} // namespace

const fuse_lowlevel_ops &devfs_ops() {
    static const fuse_lowlevel_ops ops = make_ops();
    return ops;
}
