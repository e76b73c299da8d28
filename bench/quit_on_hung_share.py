#!/usr/bin/env python3
"""Quitting while the writer reads its input from a share that stopped answering.

Puts the input on a pass-through FUSE share (slowfs.py, with SLOWFS_HANG), drops it on the app helper
of a build (the real bundle, so the system's ps2pdfwr) on an X display, makes the share stop answering
while the writer reads, and sends SIGTERM. Half a second later a second start on the same data folder
begins: it must wait for the first app to be gone. Once the share has hung on for a while after the
app ended, it answers again, and what is left of the app is looked for.
Not run by ctest.

Measures per run: SIGTERM to the app's end (gone or a zombie), the clean-up's end ("cleanups=" line) to
the app's end, the writer's state when the app ended, whether the later start took over while the first
app lived, and, once the share answers again, any process of ours left (writer, zombies) and its CPU.

Usage: quit_on_hung_share.py BUILD_DIR SLOWFS_PY INPUT_PDF [--runs=N] [--display=:N] [--hang-after=S]
                             [--end-wait=S]
--hang-after: how long the share stays silent once the app has ended (or once --end-wait is over).
Needs /dev/fuse, python3-fusepy, Xvfb and Ghostscript. Runs as a child subreaper, as a session manager
does, so that the orphaned writer is reaped here and seen. Everything lives in a temporary folder.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def arg(name, default):
    for a in sys.argv[4:]:
        if a.startswith('--' + name + '='):
            return a.split('=', 1)[1]
    return default


def state(pid):
    """The process's state letter, or None when it is gone."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(')') + 2]


def gone(pid):
    return state(pid) in (None, 'Z')


def cpu_ticks(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return None


def children_of(pid):
    kids = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        for kid in children_of(todo.pop()):
            found.append(kid)
            todo.append(kid)
    return found


def holds_open(pid, path):
    try:
        for fd in os.listdir('/proc/%d/fd' % pid):
            try:
                if os.readlink('/proc/%d/fd/%s' % (pid, fd)) == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def outputs(home):
    folder = os.path.join(home, 'share', 'com.dralven.DralvenPDF')
    return sorted(n for n in os.listdir(folder) if n.startswith('output')) if os.path.isdir(folder) else []


def reap_orphans():
    reaped = []
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return reaped
        if pid == 0:
            return reaped
        reaped.append(pid)


def wait_until(done, timeout, step=0.005):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(step)
    return done()


def one_run(build, slowfs, source, display, hang_after, end_wait):
    top = tempfile.mkdtemp(prefix='quit-hung-')
    backing, mount, home = (os.path.join(top, n) for n in ('backing', 'mnt', 'home'))
    hang = os.path.join(top, 'hang')
    runtime = os.path.join(top, 'run')
    for d in (backing, mount, home):
        os.mkdir(d)
    os.mkdir(runtime, 0o700)
    shutil.copy(source, os.path.join(backing, 'in.pdf'))
    fs = subprocess.Popen([slowfs, backing, mount, '400'],
                          env=dict(os.environ, SLOWFS_HANG=hang), stderr=subprocess.DEVNULL)
    result = {}
    first = later = None
    try:
        if not wait_until(lambda: os.path.ismount(mount), 10):
            raise RuntimeError('the share did not mount')
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, 'share'),
                   XDG_CONFIG_HOME=os.path.join(home, 'config'), XDG_RUNTIME_DIR=runtime)
        env.pop('QT_QPA_PLATFORM', None)
        helper = os.path.join(build, 'tests', 'app_helper')
        bundle = os.path.join(build, 'DralvenPDF.app')
        share_input = os.path.join(mount, 'in.pdf')
        first = subprocess.Popen([helper, bundle, share_input], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        os.set_blocking(first.stdout.fileno(), False)
        writer = []

        def find_writer():
            writer[:] = [p for p in descendants(first.pid) if holds_open(p, share_input)]
            return bool(writer)
        if not wait_until(find_writer, 60):
            raise RuntimeError('no writer read the input')
        writer = writer[0]
        time.sleep(1.0)  # well into its reading
        open(hang, 'w').close()
        time.sleep(0.3)  # its next read now waits for the share
        result['writer before'] = state(writer)

        sent = time.monotonic()
        os.kill(first.pid, signal.SIGTERM)
        time.sleep(0.5)
        later = subprocess.Popen([helper, '--driven', bundle], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(later.stdout.fileno(), False)
        said, later_said = b'', b''
        cleaned = launched = ended = None
        beside = False
        while time.monotonic() - sent < end_wait:
            said += first.stdout.read() or b''
            later_said += later.stdout.read() or b''
            now = time.monotonic()
            if cleaned is None and b'cleanups=' in said:
                cleaned = now
            if ended is None and gone(first.pid):
                ended = now
                result['writer at end'] = state(writer)
                result['outputs at end'] = outputs(home)
            if launched is None and b'launched\n' in later_said:
                launched = now
                beside = beside or not gone(first.pid)
            if ended is not None and launched is not None:
                break
            time.sleep(0.005)
        result['term to end'] = None if ended is None else ended - sent
        result['cleanup to end'] = None if ended is None or cleaned is None else ended - cleaned
        result['later launched after term'] = None if launched is None else launched - sent
        result['ran beside'] = beside
        if ended is not None:
            first.wait(5)

        # The share stays silent a while after the app is gone, then answers again.
        time.sleep(hang_after)
        result['writer before answer'] = state(writer)
        os.unlink(hang)
        answered = time.monotonic()

        def writer_reaped():
            reap_orphans()
            return state(writer) is None
        result['writer reaped after answer'] = (time.monotonic() - answered
                                                if wait_until(writer_reaped, 5, 0.01) else None)
        time.sleep(1.0)
        reap_orphans()
        # The first app too, should it still be there: the later start alone may remain.
        ours = [p for p in descendants(os.getpid()) if p not in (fs.pid, later.pid)]
        ours += [p for p in descendants(later.pid)]
        before = {p: cpu_ticks(p) for p in ours}
        time.sleep(1.0)
        result['writer after answer'] = state(writer)
        result['outputs after answer'] = outputs(home)
        result['left'] = ['%d %s %s ticks/s' % (p, state(p), None if before[p] is None or cpu_ticks(p) is None
                                                 else cpu_ticks(p) - before[p]) for p in ours]
        result['later alive'] = later.poll() is None
    finally:
        for proc in (later, first):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if os.path.exists(hang):
            os.unlink(hang)
        subprocess.call(['fusermount3', '-u', mount], stderr=subprocess.DEVNULL)
        if os.path.ismount(mount):
            subprocess.call(['umount', '-l', mount])
        fs.wait(10)
        reap_orphans()
        shutil.rmtree(top, ignore_errors=True)
    return result


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    build, slowfs, source = sys.argv[1:4]
    runs = int(arg('runs', '3'))
    display = arg('display', os.environ.get('DISPLAY', ':0'))
    hang_after = float(arg('hang-after', '5'))
    end_wait = float(arg('end-wait', '30'))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    for run in range(runs):
        result = one_run(os.path.abspath(build), slowfs, source, display, hang_after, end_wait)
        print('run %d: %s' % (run + 1, result), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
