#!/usr/bin/python3
# A FUSE file system that shows a backing directory, for the log's tests: a file removed or
# renamed in the backing directory ("on the server") makes fstat on a file still open
# through the mount fail with ENOENT, while writes through it still succeed, as the FUSE
# clients of a file server do. While the backing directory holds a file named ".stall-writes",
# every write waits for it to go, as a server that stops answering does, for at most the
# seconds the file holds: the kernel lets no writer end before its write is answered. While a
# write waits so, the backing directory holds ".write-waiting". Runs in the foreground until
# unmounted or ended.
#
#   tests/fileserver/passthrough_fs.py BACKING MOUNTPOINT
#   tests/fileserver/passthrough_fs.py --check
import errno
import os
import sys
import time


def main():
    if sys.argv[1:] == ["--check"]:
        import fusepy  # noqa: F401
        return 0
    if len(sys.argv) != 3:
        print(__doc__ if __doc__ else "usage: passthrough_fs.py BACKING MOUNTPOINT", file=sys.stderr)
        return 2
    from fusepy import FUSE, FuseOSError, Operations

    backing = os.path.realpath(sys.argv[1])
    stall = os.path.join(backing, ".stall-writes")
    waiting = os.path.join(backing, ".write-waiting")

    class Passthrough(Operations):
        use_ns = True

        def _at(self, path):
            return os.path.join(backing, path.lstrip("/"))

        # The name is looked up every time, also for an open file: the attributes are those
        # of whatever the backing directory holds under that name now.
        def getattr(self, path, fh=None):
            try:
                st = os.lstat(self._at(path))
            except OSError as error:
                raise FuseOSError(error.errno)
            keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime_ns",
                    "st_mtime_ns", "st_ctime_ns")
            attrs = {key: getattr(st, key) for key in keys}
            for key in ("st_atime", "st_mtime", "st_ctime"):
                attrs[key] = attrs.pop(key + "_ns")
            return attrs

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._at(path))

        def open(self, path, flags):
            return os.open(self._at(path), flags & ~os.O_APPEND)

        def create(self, path, mode, fi=None):
            return os.open(self._at(path), os.O_RDWR | os.O_CREAT, mode)

        # Appends land at the end the kernel asks for, as a client's cached size says.
        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            until = None
            while os.path.exists(stall):
                if until is None:
                    with open(stall) as held:
                        until = time.monotonic() + float(held.read() or "0")
                    open(waiting, "w").close()
                if time.monotonic() >= until:
                    break
                time.sleep(0.05)
            if until is not None and os.path.exists(waiting):
                os.remove(waiting)
            return os.pwrite(fh, data, offset)

        def truncate(self, path, length, fh=None):
            if fh is not None:
                os.ftruncate(fh, length)
            else:
                os.truncate(self._at(path), length)

        def fsync(self, path, datasync, fh):
            os.fsync(fh)

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            os.close(fh)

        def unlink(self, path):
            os.unlink(self._at(path))

        def rename(self, old, new):
            os.rename(self._at(old), self._at(new))

        def mkdir(self, path, mode):
            os.mkdir(self._at(path), mode)

        def rmdir(self, path):
            os.rmdir(self._at(path))

        def chmod(self, path, mode):
            os.chmod(self._at(path), mode)

        def utimens(self, path, times=None):
            os.utime(self._at(path), ns=times)

        def statfs(self, path):
            st = os.statvfs(self._at(path))
            keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                    "f_files", "f_flag", "f_frsize", "f_namemax")
            return {key: getattr(st, key) for key in keys}

    FUSE(Passthrough(), sys.argv[2], foreground=True, nothreads=True, attr_timeout=0,
         entry_timeout=0, negative_timeout=0, direct_io=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
