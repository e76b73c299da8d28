#!/usr/bin/python3
"""The roads by which a share could still hold the app: a drop from a share that stopped answering,
the reveal after a Save onto a share that stops answering the moment the copy is in place, and a
session's end during a Save onto a slow share.

Runs the app helper of a build (tests/app_helper, with the build's bundle and so the system's ps2pdfwr)
on an X display (Xvfb), its input on a pass-through FUSE share (the shared tools' slowfs.py). The
window's answers are timed by _NET_WM_PING, every 20 ms: a ping is answered on the GUI thread, so the
longest wait for an answer is the longest the window stalled. Not run by ctest.

Sections (all when none is named):
  drop     the share stops answering, then the file on it is dropped (the helper's "drop"); pings from
           0.2 s before the drop to 3 s after it, then SIGTERM: the largest stall, and SIGTERM to the
           app's end. Then the share answers again. A second app gets the same drop, the share
           answering 3 s later: when its result shows, and what it shows.
  reveal   Save onto the share, which stops answering right after it removes the copy's temporary file
           (SLOWFS_HANG_AFTER_UNLINK=.dralven-copy-, SLOWFS_CACHE_S=0); no session bus, so the reveal
           looks at the copy and opens its folder. Pings from the press for 3 s, then SIGTERM.
  session  Save of a 20 MB result onto a share writing 1 MB/s; 2 s into the copy, SIGTERM and SIGHUP
           reach every process of the app at once, as at a session's end. What the share's folder holds
           3 s later, and when the hidden copy went.
  preview  a small PDF on the share is dropped and compressed, then shown in the Preview (the helper's
           "preview", until it has read its document), once left open and once closed again; then the
           share stops answering, a PDF on the local disk is dropped (time to its result) and saved
           (time to "revealed"), each wait bounded at 20 s, and whether the window answered meanwhile;
           then SIGTERM (time to the app's end, 20 s at most). Then the share answers: processes of ours
           left, and whether anything stays mounted.
  reading  a 30 MB PDF on the share is dropped and the share stops answering 20 ms later, while its first
           page is read; then SIGTERM: time to the app's end, and what of ours stays until the share answers.
  memory   the app's VmRSS on a 10-page image PDF of about 30 MB on the local disk: with the result on
           show, with the Preview shown (3 s after it read its document; the largest value meanwhile),
           and 2 s after the Preview closed.

Usage: share_roads.py BUILD_DIR SLOWFS_PY [section ...] [--runs=N] [--display=:N]
Needs /dev/fuse, python3-fusepy, python3-xlib, Xvfb and Ghostscript. Runs as a child subreaper, as a
session manager does, so the app's orphaned children are reaped here and seen. Everything lives in a
temporary folder.
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display as xdisplay, protocol

BUILD = os.path.abspath(sys.argv[1])
SLOWFS = os.path.abspath(sys.argv[2])
OPTIONS = {a.split('=', 1)[0][2:]: a.split('=', 1)[1] for a in sys.argv[3:] if a.startswith('--')}
SECTIONS = [a for a in sys.argv[3:] if not a.startswith('--')] or ['drop', 'reveal', 'session', 'preview',
                                                                     'memory']
RUNS = int(OPTIONS.get('runs', '3'))
HELPER = os.path.join(BUILD, 'tests', 'app_helper')
XVFB_PID = None  # the display this script started, not one of the app's processes


def pdf(path, w, h, data):
    """A PDF whose pages each hold one uncompressed RGB image: data is its bytes, or a list of them (a page
    each)."""
    images = data if isinstance(data, list) else [data]
    kids = b' '.join(b'%d 0 R' % (3 + 3 * i) for i in range(len(images)))
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>',
            b'<< /Type /Pages /Kids [%s] /Count %d >>' % (kids, len(images))]
    content = b'q 612 0 0 792 0 0 cm /I Do Q'
    for i, image in enumerate(images):
        objs.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R '
                    b'/Resources << /XObject << /I %d 0 R >> >> >>' % (4 + 3 * i, 5 + 3 * i))
        objs.append(b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream')
        objs.append(b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB '
                    b'/BitsPerComponent 8 /Length %d >>\nstream\n' % (w, h, len(image)) + image + b'\nendstream')
    write_pdf(path, objs)


def write_pdf(path, objs):
    """A PDF of objs, numbered from 1 (the catalog), with its cross-reference table."""
    out = bytearray(b'%PDF-1.4\n')
    offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        out += b'%d 0 obj\n' % i + o + b'\nendobj\n'
    x = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
    for o in offs:
        out += b'%010d 00000 n \n' % o
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, x)
    with open(path, 'wb') as f:
        f.write(out)


def ours():
    """Live processes running the helper (the app and the children it forked), and zombies reaped."""
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                break
        except ChildProcessError:
            break
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                argv0 = f.read().split(b'\0')[0]
            with open('/proc/%s/stat' % entry) as f:
                state = f.read().rsplit(')', 1)[1].split()[0]
        except OSError:
            continue
        if argv0 == HELPER.encode() and state != 'Z':
            found.append(int(entry))
    return found


class Pinger:
    """Sends _NET_WM_PING to the app's window every 20 ms and keeps how long each answer took."""

    def __init__(self, display_name, pid):
        self.d = xdisplay.Display(display_name)
        self.d.set_error_handler(lambda *args: None)  # the window goes at the end
        self.root = self.d.screen().root
        # Qt answers to the root window with StructureNotify | SubstructureRedirect.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.protocols = self.d.intern_atom('WM_PROTOCOLS')
        self.ping = self.d.intern_atom('_NET_WM_PING')
        self.pid_atom = self.d.intern_atom('_NET_WM_PID')
        self.window = None
        deadline = time.monotonic() + 20
        while self.window is None and time.monotonic() < deadline:
            self.window = self.find(pid)
            if self.window is None:
                time.sleep(0.05)
        if self.window is None:
            raise RuntimeError('no window of process %d' % pid)
        self.sent = {}
        self.answered = {}
        self.running = False

    def find(self, pid):
        for w in self.root.query_tree().children:
            try:
                p = w.get_full_property(self.pid_atom, X.AnyPropertyType)
                attrs = w.get_attributes()
            except Exception:
                continue
            if p and p.value and p.value[0] == pid and attrs.map_state == X.IsViewable:
                return w
        return None

    def start(self):
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.running = False
        self.thread.join()
        self.end = time.monotonic()

    def run(self):
        serial = 1
        next_ping = time.monotonic()
        while self.running:
            now = time.monotonic()
            if now >= next_ping:
                ev = protocol.event.ClientMessage(window=self.window, client_type=self.protocols,
                                                  data=(32, [self.ping, serial, self.window.id, 0, 0]))
                try:
                    self.window.send_event(ev, event_mask=0)
                    self.d.flush()
                except Exception:
                    pass
                self.sent[serial] = now
                serial += 1
                next_ping = now + 0.02
            select.select([self.d.fileno()], [], [], max(0.0, next_ping - time.monotonic()))
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.ClientMessage and e.data[1][0] == self.ping:
                    s = e.data[1][1]
                    if s in self.sent and s not in self.answered:
                        self.answered[s] = time.monotonic()

    def stats(self, until=None):
        """Pings sent before `until` (all when None): sent, answered, the longest wait for an answer."""
        sent = {s: t for s, t in self.sent.items() if until is None or t < until}
        waits = [(self.answered.get(s, self.end) - t) for s, t in sent.items()]
        answered = sum(1 for s in sent if s in self.answered)
        return len(sent), answered, max(waits) * 1000 if waits else 0.0


class Share:
    def __init__(self, root, rate, env):
        self.back, self.mnt = os.path.join(root, 'back'), os.path.join(root, 'mnt')
        self.hang = os.path.join(root, 'hang')
        os.makedirs(self.back)
        os.makedirs(self.mnt)
        e = dict(os.environ, SLOWFS_HANG=self.hang, **env)
        self.proc = subprocess.Popen(['/usr/bin/python3', SLOWFS, self.back, self.mnt, str(rate)], env=e)
        while not os.path.ismount(self.mnt):
            time.sleep(0.05)

    def stop_answering(self):
        open(self.hang, 'w').close()

    def answer(self):
        if os.path.exists(self.hang):
            os.remove(self.hang)

    def close(self):
        self.answer()
        subprocess.run(['fusermount', '-u', self.mnt], capture_output=True)
        subprocess.run(['umount', self.mnt], capture_output=True)
        self.proc.wait(timeout=10)


class App:
    def __init__(self, root, bundle, display_name, file=None):
        home = os.path.join(root, 'home')
        os.makedirs(home, exist_ok=True)
        # A runtime folder of the run's own, so Qt makes none in the temporary folder.
        os.makedirs(root + '/runtime', mode=0o700, exist_ok=True)
        env = dict(os.environ, QT_QPA_PLATFORM='xcb', DISPLAY=display_name, HOME=home,
                   XDG_DATA_HOME=home + '/share', XDG_CONFIG_HOME=home + '/config',
                   XDG_RUNTIME_DIR=root + '/runtime',
                   HELPER_USER_RUNTIME_DIR=root + '/run-user', HELPER_TEMP_DIR=root + '/tmp',
                   DBUS_SESSION_BUS_ADDRESS='unix:path=' + root + '/no-bus')
        argv = [HELPER, '--driven', bundle] + ([file] if file else [])
        self.p = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.p.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip('\n')))

    def wait_line(self, start, timeout, after=0.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for t, l in self.lines:
                    if t >= after and l.startswith(start):
                        return t, l
            time.sleep(0.01)
        return None

    def say(self, command):
        t = time.monotonic()
        self.p.stdin.write(command + '\n')
        self.p.stdin.flush()
        return t

    def wait_idle_with_output(self):
        for _ in range(600):
            t = self.say('state')
            got = self.wait_line('state', 10, after=t)
            if got:
                f = dict(kv.split('=', 1) for kv in got[1].split('\t')[1:])
                if f['busy'] == '0' and f['output'] != '-':
                    return True
            time.sleep(0.1)
        return False

    def end_after(self, timeout):
        """Waits for the process's end; seconds it took, or None."""
        t0 = time.monotonic()
        try:
            self.p.wait(timeout=timeout)
            return time.monotonic() - t0
        except subprocess.TimeoutExpired:
            return None


def make_bundle(root, writer_result=None):
    bundle = os.path.join(root, 'DralvenPDF.app')
    shutil.copytree(os.path.join(BUILD, 'DralvenPDF.app'), bundle, symlinks=True)
    if writer_result:
        front = bundle + '/Contents/Resources/ps2pdfwr'
        os.remove(front)
        with open(front, 'w') as f:
            f.write('#!/bin/sh\nfor out; do :; done\ncp %s "$out"\n' % writer_result)
        os.chmod(front, 0o755)
    return bundle


def gone_within(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not ours():
            return True
        time.sleep(0.02)
    return False


def quit_while_silent(app, pinger, share):
    """SIGTERM while the share is silent; then the share answers. The pings before the signal, how long
    the app took to end, and whether every process of ours went once the share answered."""
    term = time.monotonic()
    os.kill(app.p.pid, signal.SIGTERM)
    took = app.end_after(15)
    pinger.stop()
    sent, answered, worst = pinger.stats(term)
    share.answer()
    if took is not None:
        ended = '%.2f s' % took
    else:
        ended = 'never while silent' if app.end_after(30) is not None else 'never'
    return sent, answered, worst, ended, gone_within(10)


def road_drop(display_name):
    root = tempfile.mkdtemp(prefix='share-roads-')
    share = Share(root, 100, {})
    try:
        pdf(share.back + '/in.pdf', 64, 64, os.urandom(64 * 64 * 3))
        bundle = make_bundle(root)
        share.stop_answering()
        app = App(root, bundle, display_name)
        launched = app.wait_line('launched', 30)
        pinger = Pinger(display_name, app.p.pid)
        pinger.start()
        time.sleep(0.2)
        app.say('drop ' + share.mnt + '/in.pdf')
        time.sleep(3)
        sent, answered, worst, took, left_gone = quit_while_silent(app, pinger, share)
        print('drop from a silent share: launched=%s pings %d answered %d, largest stall %.1f ms; '
              'SIGTERM to end %s; processes of ours gone once it answered: %s'
              % (bool(launched), sent, answered, worst, took, left_gone))

        # The same drop, the share answering after 3 s: the drop goes on to its result.
        shutil.rmtree(root + '/home', ignore_errors=True)
        share.stop_answering()
        app = App(root, bundle, display_name, share.mnt + '/in.pdf')
        app.wait_line('launched', 30)
        time.sleep(3)
        share.answer()
        answered_at = time.monotonic()
        result = app.wait_idle_with_output()
        after = time.monotonic() - answered_at
        t = app.say('state')
        state = app.wait_line('state', 10, after=t)
        fields = dict(kv.split('=', 1) for kv in state[1].split('\t')[1:]) if state else {}
        os.kill(app.p.pid, signal.SIGTERM)
        app.end_after(15)
        print('  once the share answered: result %s after %.2f s (record %s, %s, %s %s)'
              % (result, after, fields.get('record'), fields.get('original'), fields.get('after'),
                 fields.get('result')))
    finally:
        for pid in ours():
            os.kill(pid, signal.SIGKILL)
        share.close()
        shutil.rmtree(root, ignore_errors=True)


def road_reveal(display_name):
    root = tempfile.mkdtemp(prefix='share-roads-')
    share = Share(root, 100, {'SLOWFS_HANG_AFTER_UNLINK': '.dralven-copy-', 'SLOWFS_CACHE_S': '0'})
    try:
        pdf(share.back + '/in.pdf', 256, 256, os.urandom(256 * 256 * 3))
        bundle = make_bundle(root)
        app = App(root, bundle, display_name, share.mnt + '/in.pdf')
        app.wait_line('launched', 30)
        if not app.wait_idle_with_output():
            raise RuntimeError('no result to save')
        t = app.say('desktop-reveal')
        app.wait_line('done', 10, after=t)
        pinger = Pinger(display_name, app.p.pid)
        pinger.start()
        app.say('save')
        time.sleep(3)
        silent = os.path.exists(share.hang)
        sent, answered, worst, took, left_gone = quit_while_silent(app, pinger, share)
        saved = sorted(n for n in os.listdir(share.back) if n != 'in.pdf')
        print('reveal after a save, share silent from the copy on (%s): pings %d answered %d, largest stall '
              '%.1f ms; SIGTERM to end %s; folder %s; processes of ours gone once it answered: %s'
              % (silent, sent, answered, worst, took, saved, left_gone))
    finally:
        share.close()
        shutil.rmtree(root, ignore_errors=True)


def road_session(display_name):
    root = tempfile.mkdtemp(prefix='share-roads-')
    share = Share(root, 1, {})
    try:
        pdf(root + '/big.pdf', 2600, 2600, os.urandom(2600 * 2600 * 3))  # about 20 MB
        pdf(share.back + '/in.pdf', 4, 4, os.urandom(48))
        bundle = make_bundle(root, root + '/big.pdf')
        app = App(root, bundle, display_name, share.mnt + '/in.pdf')
        app.wait_line('launched', 30)
        if not app.wait_idle_with_output():
            raise RuntimeError('no result to save')
        app.say('save')
        time.sleep(2)
        hidden_at_stop = [(n, os.path.getsize(share.back + '/' + n)) for n in os.listdir(share.back)
                          if n.startswith('.dralven-copy-')]
        stopped = time.monotonic()
        for pid in ours():
            for sig in (signal.SIGTERM, signal.SIGHUP):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
        hidden_gone = None
        ended_at = None
        while time.monotonic() - stopped < 3:
            if hidden_gone is None and not any(n.startswith('.dralven-copy-') for n in os.listdir(share.back)):
                hidden_gone = time.monotonic() - stopped
            if ended_at is None and app.p.poll() is not None:
                ended_at = time.monotonic() - stopped
            time.sleep(0.01)
        held_at_3s = sorted(os.listdir(share.back))
        if ended_at is None and app.end_after(10) is not None:
            ended_at = time.monotonic() - stopped
        left_gone = gone_within(10)
        print('session stop 2 s into a save at 1 MB/s: hidden copy at the stop %s; gone after %s; '
              'folder 3 s later %s; app ended %s after the stop; processes of ours gone: %s'
              % (hidden_at_stop, ('%.2f s' % hidden_gone) if hidden_gone is not None else 'not within 3 s',
                 held_at_3s, ('%.2f s' % ended_at) if ended_at is not None else 'not', left_gone))
    finally:
        for pid in ours():
            os.kill(pid, signal.SIGKILL)
        share.close()
        shutil.rmtree(root, ignore_errors=True)


def fields_of(line):
    return dict(kv.split('=', 1) for kv in line.split('\t')[1:])


def wait_state(app, test, timeout):
    """Seconds until a state line passes test, or None when none did within timeout."""
    t0 = time.monotonic()
    deadline = t0 + timeout
    while time.monotonic() < deadline:
        t = app.say('state')
        got = app.wait_line('state', max(0.0, deadline - time.monotonic()), after=t)
        if got and test(fields_of(got[1])):
            return got[0] - t0
        time.sleep(0.05)
    return None


def processes():
    """Every process in /proc: pid to its parent's pid, its name and its state letter."""
    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                text = f.read()
        except OSError:
            continue
        fields = text.rsplit(')', 1)[1].split()
        found[int(entry)] = int(fields[1]), text[text.index('(') + 1:text.rindex(')')], fields[0]
    return found


def descendants_left(spared):
    """Processes below this one (reaped zombies aside), but for those in spared: pid and name."""
    ours()  # reaps
    table = processes()
    found = []
    for pid in table:
        p = pid
        while p in table and p not in spared and p != os.getpid() and p > 1:
            p = table[p][0]
        if p == os.getpid() and pid != os.getpid() and pid not in spared:
            found.append('%d %s' % (pid, table[pid][1]))
    return found


def seconds(took, bound):
    return ('%.2f s' % took) if took is not None else 'never within %d s' % bound


def road_preview(display_name, close):
    root = tempfile.mkdtemp(prefix='share-roads-')
    share = Share(root, 100, {})
    try:
        pdf(share.back + '/in.pdf', 64, 64, os.urandom(64 * 64 * 3))
        os.makedirs(root + '/local')
        pdf(root + '/local/local.pdf', 64, 64, os.urandom(64 * 64 * 3))
        bundle = make_bundle(root)
        app = App(root, bundle, display_name)
        app.wait_line('launched', 30)
        app.say('drop ' + share.mnt + '/in.pdf')
        if wait_state(app, lambda f: f['busy'] == '0' and f['record'] == 'in.pdf' and f['result'], 30) is None:
            raise RuntimeError('no result for the share\'s file')
        app.say('preview')
        if wait_state(app, lambda f: f['preview'] == '1', 30) is None:
            raise RuntimeError('the Preview did not read its document')
        if close:
            app.say('close-preview')
            wait_state(app, lambda f: f['preview'] == '0', 10)
        time.sleep(0.5)
        share.stop_answering()
        time.sleep(0.2)
        app.say('drop ' + root + '/local/local.pdf')
        dropped = time.monotonic()
        result = wait_state(app, lambda f: f['busy'] == '0' and f['record'] == 'local.pdf' and f['result'], 20)
        with app.lock:
            states = [fields_of(l) for at, l in app.lines if at >= dropped and l.startswith('state')]
        # Whether the window itself went on answering meanwhile, and what it showed last.
        window = ('answered %d state requests, last busy=%s record=%s' % (len(states), states[-1]['busy'],
                                                                        states[-1]['record'])
                  if states else 'answered no state request')
        t = app.say('save')
        revealed = app.wait_line('revealed', 20, after=t)
        with app.lock:
            alerts = [l for at, l in app.lines if at >= t and l.startswith('alert')]
        revealed_took = revealed[0] - t if revealed else None
        os.kill(app.p.pid, signal.SIGTERM)
        ended = app.end_after(20)
        left_silent = descendants_left({share.proc.pid, XVFB_PID})
        share.answer()
        answered = time.monotonic()
        late = None if ended is not None else app.end_after(30)
        late = (time.monotonic() - answered) if late is not None else None
        gone_within(10)
        left = descendants_left({share.proc.pid, XVFB_PID})
        print('preview %s, share silent: local drop to its result %s (window %s); save to "revealed" %s%s%s; '
              'SIGTERM to the end %s%s; left while silent %s; once it answered: processes of ours %s'
              % ('closed again' if close else 'open', seconds(result, 20), window, seconds(revealed_took, 20),
                 (' (%s)' % os.path.basename(revealed[1].split(' ', 1)[1])) if revealed else '',
                 (' ' + str(alerts)) if alerts else '', seconds(ended, 20),
                 '' if ended is not None else ' (%s after the share answered)' % seconds(late, 30),
                 left_silent or 'none', left or 'none'))
    finally:
        for pid in ours():
            os.kill(pid, signal.SIGKILL)
        share.close()
        mounted = [l for l in open('/proc/mounts') if root in l]
        print('  mounted afterwards: %s' % (mounted or 'nothing'))
        shutil.rmtree(root, ignore_errors=True)


def resident_mb(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    return 0.0


def road_reading(display_name):
    root = tempfile.mkdtemp(prefix='share-roads-')
    share = Share(root, 100, {})
    try:
        # About 30 MB over 10 pages, so its first page is still being read when the share stops.
        pdf(share.back + '/big.pdf', 1000, 1000, [os.urandom(1000 * 1000 * 3) for _ in range(10)])
        app = App(root, make_bundle(root), display_name)
        app.wait_line('launched', 30)
        t = app.say('drop ' + share.mnt + '/big.pdf')
        time.sleep(0.02)
        share.stop_answering()
        time.sleep(0.5)
        t = app.say('state')
        got = app.wait_line('state', 5, after=t)
        reading = got is not None and fields_of(got[1]).get('output') == '-'
        term = time.monotonic()
        os.kill(app.p.pid, signal.SIGTERM)
        ended = app.end_after(20)
        took = time.monotonic() - term if ended else None
        left = descendants_left({share.proc.pid, XVFB_PID})
        share.answer()
        deadline = time.monotonic() + 5
        while descendants_left({share.proc.pid, XVFB_PID}) and time.monotonic() < deadline:
            time.sleep(0.02)
        gone = not descendants_left({share.proc.pid, XVFB_PID})
        print('reading: first page still being read when the share stopped: %s; SIGTERM to the end: %s; '
              'left while silent: %s; all gone within 5 s of the answer: %s'
              % ('yes' if reading else 'no (the writer had started)', seconds(took, 20), left or 'none',
                 'yes' if gone else 'no'))
    finally:
        share.answer()
        share.close()
        shutil.rmtree(root, ignore_errors=True)


def road_memory(display_name):
    root = tempfile.mkdtemp(prefix='share-roads-')
    try:
        os.makedirs(root + '/local')
        path = root + '/local/big.pdf'
        pdf(path, 990, 990, [os.urandom(990 * 990 * 3) for _ in range(10)])  # about 29.4 MB
        bundle = make_bundle(root)
        app = App(root, bundle, display_name)
        app.wait_line('launched', 30)
        app.say('drop ' + path)
        if wait_state(app, lambda f: f['busy'] == '0' and f['record'] == 'big.pdf' and f['result'], 120) is None:
            raise RuntimeError('no result for the large file')
        time.sleep(1)
        with_result = resident_mb(app.p.pid)
        app.say('preview')
        read = wait_state(app, lambda f: f['preview'] == '1', 30)
        peak = with_result
        t0 = time.monotonic()
        while time.monotonic() - t0 < 3:
            peak = max(peak, resident_mb(app.p.pid))
            time.sleep(0.05)
        with_preview = resident_mb(app.p.pid)
        app.say('close-preview')
        time.sleep(2)
        after_close = resident_mb(app.p.pid)
        os.kill(app.p.pid, signal.SIGTERM)
        app.end_after(20)
        print('VmRSS, %.1f MB PDF of 10 pages: result on show %.1f MB; Preview read after %s, 3 s later %.1f MB '
              '(largest %.1f MB); 2 s after it closed %.1f MB'
              % (os.path.getsize(path) / 1e6, with_result, seconds(read, 30), with_preview, peak, after_close))
    finally:
        for pid in ours():
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(root, ignore_errors=True)


def reaper_and_display(display_name):
    """Makes this script the child subreaper, so the app's orphans are seen and reaped here, and gives
    the display to use: `display_name`, else an Xvfb of its own (returned too, to be ended)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    if display_name:
        return display_name, None
    display_name = ':%d' % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(['Xvfb', display_name, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                            stderr=subprocess.DEVNULL)
    time.sleep(1)
    return display_name, xvfb


def main():
    global XVFB_PID
    display_name, xvfb = reaper_and_display(OPTIONS.get('display'))
    XVFB_PID = xvfb.pid if xvfb else None
    try:
        for _ in range(RUNS):
            for section in SECTIONS:
                if section == 'preview':
                    for close in (False, True):
                        road_preview(display_name, close)
                        sys.stdout.flush()
                    continue
                {'drop': road_drop, 'reveal': road_reveal, 'session': road_session,
                 'memory': road_memory, 'reading': road_reading}[section](display_name)
                sys.stdout.flush()
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


if __name__ == '__main__':  # other benches import its pieces
    main()
