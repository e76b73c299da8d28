#!/usr/bin/python3
"""Reads of PDFs that the window and the Preview make: history clicks on files of a share that stopped
answering against a local drop made after them, and the Preview of a page many times taller than wide.

Runs the app helper of one build (BUILD_DIR/tests/app_helper, with a copy of the build's bundle, whose
writer is the system's ps2pdfwr) on an X display (Xvfb), with the pieces of share_roads.py: its FUSE
share (the shared tools' slowfs.py), its driven app, its count of the processes left. Waits are polls
of the helper every 20 to 50 ms, bounded as printed. Not run by ctest.

Sections (all when none is named):
  clicks    four PDFs of a few image pages each are dropped from a share and compressed, the history
            pane opened, the share made silent (SLOWFS_HANG), then N clicks on the share's rows, 0.4 s
            apart, over its four rows in turn (the helper's "click-row"); then a local PDF that the writer
            takes seconds over is dropped: drop to its result shown, and whether that came before the
            share answered. The share answers once the result is shown, or --answer-after seconds after
            the drop (default 10). Then, within 20 s of the answer: whether the window's first-page read
            ended and its picture shows, and the processes the app started (sampled every 20 ms among its
            descendants) before the drop, from the drop to the answer and after it: page readers
            (dralven-pages), look children (clones that share the app's memory and so bear the name of
            the thread that started them, "Thread (pooled)"), the writer (gs). For N in --clicks
            (default 0,6,30), each with a fresh app and share.
  tallpage  a 4-page PDF of pages 612x792, 612x14400, 612x792 and 612x792 points, each holding a black
            box, dropped from the local disk and (a fresh app) from a share at full speed; Preview
            pressed, its window resized to 1600x1000, scrolled to its end in steps of the viewport's
            height, waiting at each step (2 s at most) until the pages in sight are drawn: which pages
            were drawn, the app's peak RSS from the press (VmHWM, reset through /proc/PID/clear_refs) and
            the page readers' (their VmHWM, sampled). Then one Letter page in an app started with
            QT_SCALE_FACTOR=2: whether the Preview drew it, and the size in device pixels of its picture.

Usage: history_reads.py BUILD_DIR SLOWFS_PY [section ...] [--runs=N] [--display=:N] [--settle=LOAD]
                        [--clicks=N,N,...] [--answer-after=S]
Before each section waits (120 s at most) for a 1-minute load under LOAD (default 1) and prints it.
Needs root (clear_refs of the app, umount), /dev/fuse, python3-fusepy, python3-xlib, Xvfb, Ghostscript;
poppler-utils' pdfinfo checks the files it makes. Runs as a child subreaper. Everything lives in one
temporary folder, removed at the end; shares are unmounted.
"""
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import share_roads as roads  # noqa: E402  (takes the same BUILD_DIR SLOWFS_PY arguments)
import bench_support as support  # noqa: E402
from bench_support import ask, below, finish, vm  # noqa: E402

CLICKS = [int(n) for n in roads.OPTIONS.get('clicks', '0,6,30').split(',')]
ANSWER_AFTER = float(roads.OPTIONS.get('answer-after', '10'))
TALL = [(612, 792), (612, 14400), (612, 792), (612, 792)]


def photo(w, h, block):
    """RGB bytes of random blocks `block` pixels wide: a picture the writer can compress, unlike noise."""
    cols, rows = -(-w // block), -(-h // block)
    out = bytearray()
    for _ in range(rows):
        cells = os.urandom(cols * 3)
        line = b''.join(cells[3 * i:3 * i + 3] * block for i in range(cols))[:w * 3]
        out += line * min(block, h - len(out) // (w * 3))
    return bytes(out)


def box_pdf(path, sizes):
    """A PDF of pages of the given sizes (points), each a black box inset 36 points from its edges;
    checked with pdfinfo when it is there."""
    kids = b' '.join(b'%d 0 R' % (3 + 2 * i) for i in range(len(sizes)))
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [%s] /Count %d >>' % (kids, len(sizes))]
    for i, (w, h) in enumerate(sizes):
        content = b'0 g 36 36 %d %d re f' % (w - 72, h - 72)
        objs.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R >>' % (w, h, 4 + 2 * i))
        objs.append(b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream')
    roads.write_pdf(path, objs)
    if not shutil.which('pdfinfo'):
        return 'unchecked (no pdfinfo)'
    got = subprocess.run(['pdfinfo', '-f', '1', '-l', str(len(sizes)), path], capture_output=True, text=True)
    found = [tuple(int(float(v)) for v in l.split(':', 1)[1].split('pts')[0].split(' x '))
             for l in got.stdout.splitlines() if l.startswith('Page') and ' size:' in l]
    if got.returncode != 0 or found != list(sizes) or got.stderr.strip():
        raise RuntimeError('pdfinfo %s: %s %s' % (path, got.stdout, got.stderr))
    return 'pdfinfo: pages %s' % ', '.join('%dx%d' % s for s in found)


class Watch(support.Sampler):
    """Samples the app's descendants every 20 ms: when each was first seen, its last name, how many were
    alive at once, and the largest VmHWM of each page reader."""

    def __init__(self, pid):
        self.pid = pid
        self.seen = {}  # pid: [first seen, name]
        self.alive = {}
        self.most = 0
        self.peaks = {}
        self.lock = threading.Lock()
        super().__init__()

    def sample(self):
        now = time.monotonic()
        kids = below(self.pid)
        with self.lock:
            for p, name in kids.items():
                self.seen.setdefault(p, [now, name])[1] = name
                if name == 'dralven-pages':
                    self.peaks[p] = max(self.peaks.get(p, 0.0), vm(p, 'VmHWM'))
            self.alive = kids
            self.most = max(self.most, len(kids))

    def reset_peaks(self):
        """The page readers' peaks from now on."""
        with self.lock:
            for p, name in self.alive.items():
                if name == 'dralven-pages':
                    try:
                        with open('/proc/%d/clear_refs' % p, 'w') as f:
                            f.write('5')
                    except OSError:
                        pass
            self.peaks = {}

    def started(self, since, until=None):
        """Names of the processes first seen in [since, until), counted: 'name xN, ...'."""
        with self.lock:
            names = [n for t, n in self.seen.values() if t >= since and (until is None or t < until)]
        counts = {n: names.count(n) for n in sorted(set(names))}
        return ', '.join('%s x%d' % kv for kv in counts.items()) or 'none'


def preview_pages(app):
    f = ask(app, 'preview-pages', 'preview-pages', 5)
    if f is None:
        raise RuntimeError('no answer to preview-pages within 5 s')
    return f


def pages_of(text):
    return [int(p) for p in text.split(',') if p]


def human(pages):
    """Pages numbered from 1, as a reader counts them."""
    return ','.join(str(p + 1) for p in sorted(pages)) or 'none'


class Bench(support.Bench):
    def __init__(self, root, display_name):
        os.makedirs(root + '/bundle')
        bundle = roads.make_bundle(root + '/bundle')  # the build's writer: the system's ps2pdfwr
        super().__init__(root, display_name, bundle)

    def make(self, name, path):
        if name.startswith('share'):
            roads.pdf(path, 600, 600, [photo(600, 600, 6) for _ in range(3)])
            return '3 pages of 600x600 px'
        if name == 'local.pdf':
            # Blocks of 3 px keep the writer busy for seconds (about 4 s of CPU).
            roads.pdf(path, 2400, 2400, [photo(2400, 2400, 3) for _ in range(5)])
            return '5 pages of 2400x2400 px'
        return box_pdf(path, TALL if name == 'tall.pdf' else [(612, 792)])

    def drop_to_result(self, app, path, bound=120):
        """Seconds from the drop to its result shown, the window's first-page read ended."""
        app.say('drop ' + path)
        name = os.path.basename(path)
        took = roads.wait_state(app, lambda f: f['busy'] == '0' and f['record'] == name and f['result'], bound)
        if took is None:
            raise RuntimeError('%s: no result within %d s' % (name, bound))
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline and (ask(app, 'page', 'page') or {}).get('reading') != '0':
            time.sleep(0.05)
        return took


def clicks_case(b, run, clicks):
    label = 'clicks run %d, %d clicks' % (run, clicks)
    names = ['share%d.pdf' % i for i in range(1, 5)]
    share = b.share(files=names)
    app = None
    try:
        app = b.app()
        took = [b.drop_to_result(app, share.mnt + '/' + name) for name in names]
        ask(app, 'history', 'done')
        roads.wait_state(app, lambda f: f['pane'] == '1', 10)
        rows = ask(app, 'rows', 'rows')
        print('%s: four drops from the share, each to its result %s s; history %s rows, %s with pictures'
              % (label, ' '.join('%.2f' % t for t in took), rows and rows['count'], rows and rows['pictures']))
        watch = Watch(app.p.pid)
        time.sleep(0.2)
        share.stop_answering()
        silent = time.monotonic()
        time.sleep(0.2)
        slowest = 0.0
        unanswered = 0
        for i in range(clicks):
            at = app.say('click-row %d' % (i % 4))
            got = app.wait_line('done', 5, after=at)
            if got:
                slowest = max(slowest, got[0] - at)
            else:
                unanswered += 1
            time.sleep(max(0.0, at + 0.4 - time.monotonic()))
        dropped = app.say('drop ' + b.file('local.pdf'))
        answered = None
        result = None
        while time.monotonic() - dropped < 120:
            state = ask(app, 'state', 'state', 5)
            if state and state['busy'] == '0' and state['record'] == 'local.pdf' and state['result']:
                result = time.monotonic() - dropped
                break
            if answered is None and time.monotonic() - dropped >= ANSWER_AFTER:
                share.answer()
                answered = time.monotonic()
            time.sleep(0.05)
        before = answered is None
        if answered is None:
            share.answer()
            answered = time.monotonic()
        page, read_ended = None, None
        while time.monotonic() - answered < 20:
            page = ask(app, 'page', 'page', 5)
            if page and page['reading'] == '0' and page['picture'] != '-':
                read_ended = time.monotonic() - answered
                break
            time.sleep(0.05)
        time.sleep(0.5)
        watch.stop()
        print('%s: clicks answered in %.2f s at most%s; local drop to its result %s, %s' % (
            label, slowest, ' (%d unanswered within 5 s)' % unanswered if unanswered else '',
            roads.seconds(result, 120),
            'before the share answered' if before and result is not None else
            'after the share answered (%.2f s after the drop; result %s after the answer)' % (
                answered - dropped, roads.seconds(None if result is None else dropped + result - answered, 120))))
        print('%s: once the share answered, the window\'s read ended and its picture shows: %s (%s)' % (
            label, 'after %.2f s' % read_ended if read_ended is not None else 'not within 20 s',
            page and 'reading=%s picture=%s' % (page['reading'], page['picture'])))
        print('%s: processes the app started, share silent, before the local drop: %s; from the drop to the '
              'answer: %s; after the answer: %s; at most %d of them at once; left 0.5 s after the read ended: %s'
              % (label, watch.started(silent, dropped), watch.started(dropped, answered), watch.started(answered),
                 watch.most, ', '.join(sorted(watch.alive.values())) or 'none'))
    finally:
        share.answer()
        finish(app, share)


def section_clicks(b, run):
    for clicks in CLICKS:
        clicks_case(b, run, clicks)
        sys.stdout.flush()


def scroll_through(app, pages):
    """Steps through the Preview a viewport at a time: pages seen drawn, pages in sight that stayed
    white, steps, and the steps that ran out of time."""
    drawn, white, late, steps = set(), set(), 0, 0
    while steps < 400:
        steps += 1
        deadline = time.monotonic() + 2
        while True:
            f = preview_pages(app)
            sight, done = set(pages_of(f['insight'])), set(pages_of(f['drawn']))
            if (sight and sight <= done) or time.monotonic() >= deadline:
                break
            time.sleep(0.02)
        drawn |= sight & done
        white |= sight - done
        if not sight or not sight <= done:
            late += 1
        if int(f['scroll']) >= int(f['max']):
            break
        ask(app, 'preview-scroll next', 'done')
    return drawn, white - drawn, steps, late, f


def tall_road(b, run, road):
    label = 'tallpage run %d, %s' % (run, road)
    share = b.share(files=['tall.pdf']) if road == 'share' else None
    app = None
    try:
        app = b.app()
        path = share.mnt + '/tall.pdf' if share else b.file('tall.pdf')
        result = b.drop_to_result(app, path)
        watch = Watch(app.p.pid)
        time.sleep(0.1)
        with open('/proc/%d/clear_refs' % app.p.pid, 'w') as f:
            f.write('5')
        watch.reset_peaks()
        press = app.say('preview')
        read = roads.wait_state(app, lambda s: s['preview'] == '1', 30)
        ask(app, 'preview-resize 1600 1000', 'done')
        f = None
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            f = preview_pages(app)
            if int(f['viewport'].split('x')[0]) >= 1500:
                break
            time.sleep(0.05)
        drawn, white, steps, late, last = scroll_through(app, int(f['count']))
        took = time.monotonic() - press
        time.sleep(0.3)
        app_peak = vm(app.p.pid, 'VmHWM')
        watch.stop()
        readers = ', '.join('%.0f MB' % v for v in watch.peaks.values()) or 'no page reader'
        print('%s: drop to result %.2f s; Preview read its document %s after the press; viewport %s, '
              '%s pages' % (label, result, roads.seconds(read, 30), f['viewport'], f['count']))
        print('%s: %d steps to the end (%d with pages in sight not drawn within 2 s), %.1f s; pages drawn: %s; '
              'left white: %s; status "%s"' % (label, steps, late, took, human(drawn), human(white), last['status']))
        print('%s: peak RSS from the press: app %.0f MB; page readers %s; started meanwhile: %s'
              % (label, app_peak, readers, watch.started(press)))
    finally:
        finish(app, share)


def section_tallpage(b, run):
    for road in ('local', 'share'):
        tall_road(b, run, road)
        sys.stdout.flush()
    app = b.app(environment={'QT_SCALE_FACTOR': '2'})
    try:
        b.drop_to_result(app, b.file('letter.pdf'))
        press = app.say('preview')
        f = None
        while time.monotonic() - press < 10:
            f = preview_pages(app)
            if 0 in pages_of(f['drawn']):
                break
            time.sleep(0.05)
        drawn = 0 in pages_of(f['drawn'])
        w, h = (int(v) for v in f['first'].split('x'))
        ratio = float(f['ratio'])
        print('tallpage run %d, QT_SCALE_FACTOR=2, Letter page: first page drawn %s; device pixel ratio %s; '
              'its picture %dx%d device pixels for %dx%d on screen'
              % (run, 'yes after %.2f s' % (time.monotonic() - press) if drawn else 'no within 10 s',
                 f['ratio'], w, h, round(w / ratio), round(h / ratio)))
    finally:
        finish(app)


support.main('history-reads-', Bench, {'clicks': section_clicks, 'tallpage': section_tallpage})
