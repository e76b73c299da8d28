#!/usr/bin/python3
"""Large inputs: the Preview of files of gigabytes, the drop of a large file from a slow share, a file
of zeros, a Save onto a share whose writes pause, and the end of a session while a share's file is read.

Runs the app helper of one build (BUILD_DIR/tests/app_helper, with a copy of the build's bundle) on an
X display (Xvfb), with the pieces of share_roads.py: its FUSE share (the shared tools' slowfs.py), its
driven app, its count of the processes left. The writer is a stand-in that notes when it starts and
copies a prepared result, so no timing waits on Ghostscript. Peaks of memory are the app's VmHWM, reset
(/proc/PID/clear_refs) at the measure's start; the largest summed private memory of the app's children
(their own pages, not those shared with the app they forked from), sampled every 20 ms, is printed beside
it with their names. Waits are polls of the helper every ~10 ms, bounded as printed.
Not run by ctest.

The large files are sparse, made once per run of the script: a valid PDF of small pages whose bytes
are nearly all one unused stream object (a hole on disk), checked with pdfinfo when it is installed.

Sections (all when none is named):
  preview2g    a one-page PDF of 2.5 GB on the local disk, dropped, then the Preview pressed: whether its
               page was drawn, and the time from the press to the page drawn or to "No Preview".
  preview600   a one-page PDF of 600 MB on the local disk: press to the page drawn, shown again
               (close-preview, preview) to drawn, the app's peak RSS from the first press. The same for
               a 596 MB PDF of 2,280 pages, and that file dropped from a share reading 50 MB/s: press to
               its first page drawn.
  sharedrop    the 600 MB file dropped from a share reading 50 MB/s: drop to the writer's start, bytes
               the share served until the window showed the first page, the app's peak RSS; then four
               clicks on its history row in a row: peak RSS and bytes served until their reads ended.
  zeros        a 1.9 GB sparse file of zeros named zeros.pdf: Previewed from the local disk (peak RSS
               from the drop), and dropped from a share reading at full speed (bytes served, peak RSS).
  pausingsave  Save of a 12.7 MB result onto a share writing 40 MB/s that pauses 0.3 s after every 2 MB;
               SIGTERM 0.8 s after the hidden copy appeared: time to the app's end, whether the saved copy
               is whole (its bytes against the result's).
  readafterend the 600 MB file on a share reading 20 MB/s dropped, the Preview pressed at once, SIGTERM
               2 s later: whether the app ended (20 s at most), how many of its descendants (any process)
               are left 2 s after its end, and whether the share could be unmounted then.

Usage: large_files.py BUILD_DIR SLOWFS_PY [section ...] [--runs=N] [--display=:N] [--settle=LOAD]
Before each section waits (120 s at most) for a 1-minute load under LOAD (default 1) and prints it.
Needs root (clear_refs of the app, umount), /dev/fuse, python3-fusepy, python3-xlib, Xvfb. Runs as a
child subreaper. Everything lives in one temporary folder, removed at the end; shares are unmounted.
"""
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import share_roads as roads  # noqa: E402  (takes the same BUILD_DIR SLOWFS_PY arguments)
import bench_support as support  # noqa: E402
from bench_support import MB, SPARED, ask, below, end, finish, vm  # noqa: E402


def sparse_pdf(path, size, pages=1):
    """A PDF of `pages` small pages, `size` bytes long: all but a few KB are an unused stream whose body
    is a hole."""
    content = b'0.2 0.4 0.8 rg 72 72 468 648 re f 0 g 100 600 200 100 re f'
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>',
            b'<< /Type /Pages /Kids [%s] /Count %d >>' % (b' '.join(b'%d 0 R' % (4 + i) for i in range(pages)),
                                                          pages),
            b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream']
    objs += [b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>'] * pages
    head = bytearray(b'%PDF-1.4\n%\xe2\xe3\xcf\xd3\n')
    offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(head))
        head += b'%d 0 obj\n' % i + o + b'\nendobj\n'
    big = len(objs) + 1
    offs.append(len(head))
    body = 0
    for _ in range(3):  # the xref's offset has as many digits as the size it helps to reach
        opening = b'%d 0 obj\n<< /Length %d >>\nstream\n' % (big, body)
        closing = b'\nendstream\nendobj\n'
        xref_at = len(head) + len(opening) + body + len(closing)
        tail = bytearray(b'xref\n0 %d\n0000000000 65535 f \n' % (big + 1))
        for o in offs:
            tail += b'%010d 00000 n \n' % o
        tail += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (big + 1, xref_at)
        body = size - len(head) - len(opening) - len(closing) - len(tail)
    with open(path, 'wb') as f:
        f.write(head + opening)
        f.seek(body, os.SEEK_CUR)  # the hole
        f.write(closing + tail)
    if os.path.getsize(path) != size:
        raise RuntimeError('%s: %d bytes, not %d' % (path, os.path.getsize(path), size))
    if shutil.which('pdfinfo'):
        out = subprocess.run(['pdfinfo', path], capture_output=True, text=True)
        got = [l.split()[1] for l in out.stdout.splitlines() if l.startswith('Pages:')]
        if out.returncode != 0 or got != [str(pages)] or 'Syntax' in out.stderr:
            raise RuntimeError('pdfinfo %s: %s %s' % (path, out.stdout, out.stderr))
        return 'pdfinfo: %d pages' % pages
    return 'unchecked (no pdfinfo)'


def private_mb(pid):
    """Memory of pid's own (its private pages): a forked child's shared pages are its parent's."""
    total = 0
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith(('Private_Clean:', 'Private_Dirty:')):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total / 1024


def name_of(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return '?'


class Peak(support.Sampler):
    """The app's VmHWM since start(), and the largest summed VmRSS of its children meanwhile."""

    def __init__(self, pid):
        self.pid = pid
        self.children = 0.0
        self.names = set()
        self.sampled = 0.0
        with open('/proc/%d/clear_refs' % pid, 'w') as f:
            f.write('5')
        super().__init__()

    def sample(self):
        self.sampled = max(self.sampled, vm(self.pid, 'VmRSS'))
        kids = below(self.pid)
        self.names.update(name_of(p) for p in kids)
        self.children = max(self.children, sum(private_mb(p) for p in kids))

    def stop(self):
        super().stop()
        return 'app peak RSS %.0f MB (children: private %.0f MB at most, %s)' % (
            max(vm(self.pid, 'VmHWM'), self.sampled), self.children, ' '.join(sorted(self.names)) or 'none')


def wait_page(app, test, timeout, since):
    """Seconds from `since` to the answer of the first "page" that passes test, and its fields."""
    deadline = time.monotonic() + timeout
    fields = None
    while time.monotonic() < deadline:
        t = app.say('page')
        got = app.wait_line('page', max(0.1, deadline - time.monotonic()), after=t)
        if got:
            fields = roads.fields_of(got[1])
            if test(fields):
                return got[0] - since, fields
        time.sleep(0.005)
    return None, fields


def drawn_or_empty(f):
    return f['drawn'] == '1' or f['status'] == 'No Preview'


def shown(took, fields, bound):
    if took is None:
        return 'not within %d s (%s)' % (bound, fields and ('status "%s"' % fields['status']))
    return '%s after %.2f s' % ('drawn' if fields['drawn'] == '1' else '"%s"' % fields['status'], took)


def served(path):
    for _ in range(50):
        try:
            with open(path) as f:
                return int(f.read())
        except (OSError, ValueError):  # the share rewrites it on every read
            if not os.path.exists(path):
                return 0
            time.sleep(0.002)
    return -1


class Bench(support.Bench):
    def __init__(self, root, display_name):
        self.stamp = root + '/writer-started'
        result = root + '/result.pdf'
        roads.pdf(result, 16, 16, os.urandom(16 * 16 * 3))
        super().__init__(root, display_name, self.stamped_bundle(root + '/bundle', result))

    def stamped_bundle(self, where, result):
        """The build's bundle with a writer that notes the time it starts, then copies `result`."""
        os.makedirs(where)
        bundle = roads.make_bundle(where, result)
        with open(bundle + '/Contents/Resources/ps2pdfwr', 'w') as f:
            f.write('#!/bin/sh\ndate +%%s.%%N >> %s\nfor out; do :; done\ncp %s "$out"\n' % (self.stamp, result))
        return bundle

    def make(self, name, path):
        """One of the large inputs."""
        if name == 'zeros.pdf':
            with open(path, 'wb') as f:
                f.truncate(1900 * MB)
            check = 'zeros'
        else:
            size, pages = {'big2500.pdf': (2500 * MB, 1), 'big600.pdf': (600 * MB, 1),
                           'pages2280.pdf': (596 * MB, 2280)}[name]
            check = sparse_pdf(path, size, pages)
        return '%.1f MB on disk, %s' % (os.stat(path).st_blocks * 512 / MB, check)

    def drop_to_result(self, app, path, bound=120):
        app.say('drop ' + path)
        name = os.path.basename(path)
        took = roads.wait_state(app, lambda f: f['busy'] == '0' and f['record'] == name, bound)
        if took is None:
            return None
        wait_page(app, lambda f: f['reading'] == '0', bound, time.monotonic())
        return took


def section_preview2g(b, run):
    path = b.file('big2500.pdf')
    app = b.app()
    try:
        result = b.drop_to_result(app, path)
        press = app.say('preview')
        took, f = wait_page(app, drawn_or_empty, 60, press)
        print('preview2g run %d: 2500 MB one page, drop to result %s' % (run, roads.seconds(result, 120)))
        print('preview2g run %d: page drawn %s; press to %s'
              % (run, 'yes' if f and f['drawn'] == '1' else 'no', shown(took, f, 60)))
    finally:
        end(app)


def preview_twice(b, app, label, run):
    peak = Peak(app.p.pid)
    press = app.say('preview')
    took, f = wait_page(app, drawn_or_empty, 60, press)
    print('%s run %d: press to %s' % (label, run, shown(took, f, 60)))
    app.say('close-preview')
    roads.wait_state(app, lambda s: s['preview'] == '0', 10)
    time.sleep(0.5)
    press = app.say('preview')
    took, f = wait_page(app, drawn_or_empty, 60, press)
    print('%s run %d: shown again, press to %s' % (label, run, shown(took, f, 60)))
    time.sleep(0.5)
    print('%s run %d: from the first press, %s' % (label, run, peak.stop()))


def section_preview600(b, run):
    for name, label in (('big600.pdf', 'preview600 600 MB one page'),
                        ('pages2280.pdf', 'preview600 596 MB 2280 pages')):
        app = b.app()
        try:
            if b.drop_to_result(app, b.file(name)) is None:
                print('%s run %d: no result within 120 s' % (label, run))
            preview_twice(b, app, label, run)
        finally:
            end(app)
    share = b.share({'SLOWFS_READ_MB_S': '50'}, files=['pages2280.pdf'])
    app = None
    try:
        app = b.app()
        result = b.drop_to_result(app, share.mnt + '/pages2280.pdf', 180)
        press = app.say('preview')
        took, f = wait_page(app, drawn_or_empty, 120, press)
        print('preview600 596 MB 2280 pages on a 50 MB/s share run %d: drop to result %s; press to %s'
              % (run, roads.seconds(result, 180), shown(took, f, 120)))
    finally:
        finish(app, share)


def section_sharedrop(b, run):
    count = b.root + '/served-%d' % run
    share = b.share({'SLOWFS_READ_MB_S': '50', 'SLOWFS_READ_COUNT': count}, files=['big600.pdf'])
    app = None
    try:
        app = b.app()
        if os.path.exists(b.stamp):
            os.remove(b.stamp)
        peak = Peak(app.p.pid)
        wall, at = time.time(), app.say('drop ' + share.mnt + '/big600.pdf')
        took, f = wait_page(app, lambda f: f['picture'] != '-' and f['reading'] == '0', 120, at)
        first_bytes = served(count)
        deadline = time.monotonic() + 120
        while not os.path.exists(b.stamp) and time.monotonic() < deadline:
            time.sleep(0.005)
        started = float(open(b.stamp).read().split()[0]) - wall if os.path.exists(b.stamp) else None
        roads.wait_state(app, lambda s: s['busy'] == '0' and s['record'] == 'big600.pdf', 120)
        idle = time.monotonic() - at
        label = 'sharedrop 600 MB on a 50 MB/s share run %d' % run
        print('%s: drop to the writer\'s start %s' % (label, roads.seconds(started, 120)))
        print('%s: first page shown %s after the drop (picture %s); bytes served until then %.1f MB'
              % (label, roads.seconds(took, 120), f and f['picture'], first_bytes / MB))
        print('%s: from the drop to idle (%.2f s), %s' % (label, idle, peak.stop()))
        ask(app, 'history', 'done')
        roads.wait_state(app, lambda s: s['pane'] == '1', 10)
        time.sleep(1)
        before = served(count)
        peak = Peak(app.p.pid)
        at = time.monotonic()
        for _ in range(4):
            ask(app, 'click-row 0', 'done', 120)
        took, f = wait_page(app, lambda f: f['reading'] == '0', 180, at)
        time.sleep(0.5)
        print('%s: four clicks on its history row: reads ended %s after the first; bytes served %.1f MB; %s'
              % (label, roads.seconds(took, 180), (served(count) - before) / MB, peak.stop()))
    finally:
        finish(app, share)


def section_zeros(b, run):
    path = b.file('zeros.pdf')
    app = b.app()
    try:
        peak = Peak(app.p.pid)
        result = b.drop_to_result(app, path, 120)
        press = app.say('preview')
        took, f = wait_page(app, drawn_or_empty, 60, press)
        time.sleep(1)
        print('zeros 1900 MB local run %d: drop to result %s; Preview %s; from the drop, %s'
              % (run, roads.seconds(result, 120), shown(took, f, 60), peak.stop()))
    finally:
        end(app)
    count = b.root + '/zeros-served-%d' % run
    share = b.share({'SLOWFS_READ_COUNT': count}, files=['zeros.pdf'])
    app = None
    try:
        app = b.app()
        peak = Peak(app.p.pid)
        result = b.drop_to_result(app, share.mnt + '/zeros.pdf', 180)
        time.sleep(1)
        s = ask(app, 'state', 'state')
        print('zeros 1900 MB from a full-speed share run %d: drop to result %s (%s); bytes served %.1f MB; %s'
              % (run, roads.seconds(result, 180), s and s['result'], served(count) / MB, peak.stop()))
    finally:
        finish(app, share)


def section_pausingsave(b, run):
    where = '%s/pausing%d' % (b.root, run)
    os.makedirs(where)
    result = where + '/result.pdf'
    roads.pdf(result, 2060, 2060, os.urandom(2060 * 2060 * 3))  # about 12.7 MB
    bundle = b.stamped_bundle(where + '/bundle', result)
    share = b.share({'SLOWFS_WRITE_PAUSE': '2:0.3'}, rate=40)
    roads.pdf(share.back + '/in.pdf', 4, 4, os.urandom(48))
    app = None
    try:
        app = b.app(bundle, share.mnt + '/in.pdf')
        if not app.wait_idle_with_output():
            raise RuntimeError('no result to save')
        app.say('save')
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not any(n.startswith('.dralven-copy-') for n in os.listdir(share.back)):
            time.sleep(0.002)
        copying = time.monotonic()
        time.sleep(max(0.0, copying + 0.8 - time.monotonic()))
        written = sum(os.path.getsize(share.back + '/' + n) for n in os.listdir(share.back)
                      if n.startswith('.dralven-copy-'))
        term = time.monotonic()
        os.kill(app.p.pid, signal.SIGTERM)
        took = app.end_after(20)
        took = time.monotonic() - term if took is not None else None
        folder = {n: os.path.getsize(share.back + '/' + n) for n in os.listdir(share.back) if n != 'in.pdf'}
        whole = [n for n in folder if not n.startswith('.') and filecmp.cmp(result, share.back + '/' + n, False)]
        print('pausingsave %.1f MB at 40 MB/s pausing 0.3 s every 2 MB run %d: SIGTERM %.2f s into the copy '
              '(%.1f MB written); SIGTERM to the end %s; saved copy whole: %s; folder %s'
              % (os.path.getsize(result) / MB, run, term - copying, written / MB, roads.seconds(took, 20),
                 'yes (%s)' % whole[0] if whole else 'no', folder))
    finally:
        finish(app, share)


def section_readafterend(b, run):
    share = b.share({'SLOWFS_READ_MB_S': '20'}, files=['big600.pdf'])
    app = None
    try:
        app = b.app()
        app.say('drop ' + share.mnt + '/big600.pdf')
        app.say('preview')
        time.sleep(2)
        term = time.monotonic()
        os.kill(app.p.pid, signal.SIGTERM)
        took = app.end_after(20)
        took = time.monotonic() - term if took is not None else None
        time.sleep(2)
        left = roads.descendants_left(SPARED)
        out = subprocess.run(['umount', share.mnt], capture_output=True, text=True)
        unmount = 'unmounted' if out.returncode == 0 else (
            'busy' if 'busy' in out.stderr else 'failed: %s' % out.stderr.strip())
        print('readafterend 600 MB on a 20 MB/s share run %d: SIGTERM 2 s after the drop; app ended %s; '
              'descendants left 2 s after: %d %s; unmount then: %s'
              % (run, roads.seconds(took, 20), len(left), left, unmount))
    finally:
        finish(app, share)


def opening(root):
    free = shutil.disk_usage(root).free
    print('build %s; free disk %.1f GB in the temporary folder' % (roads.BUILD, free / 1e9))
    if free < 3e9:
        raise SystemExit('less than 3 GB free')  # the files are sparse, the app's copies may not be


support.main('large-files-', Bench, {
    'preview2g': section_preview2g, 'preview600': section_preview600, 'sharedrop': section_sharedrop,
    'zeros': section_zeros, 'pausingsave': section_pausingsave, 'readafterend': section_readafterend},
    opening)
