"""What large_files.py and history_reads.py share: looks at processes in /proc, the helper's answers,
the end of an app and of a section, a Bench of inputs, apps and shares below one temporary folder, and
the loop over the sections, each after the load settled.

Takes the command line of share_roads.py, whose pieces it drives: BUILD_DIR SLOWFS_PY [section ...]
[--runs=N] [--display=:N] [--settle=LOAD] and options of the script's own.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import share_roads as roads

RUNS = int(roads.OPTIONS.get('runs', '1'))
SETTLE = float(roads.OPTIONS.get('settle', '1'))
MB = 1000 * 1000
SPARED = set()  # the display and the shares: processes of this script, not of the app


def vm(pid, key):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith(key + ':'):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def below(pid):
    """Live processes under pid (not pid itself): pid to name."""
    table = {p: t for p, t in roads.processes().items() if t[2] != 'Z'}
    found = {}
    for p in table:
        q = table[p][0]
        while q in table and q != pid and q > 1:
            q = table[q][0]
        if q == pid:
            found[p] = table[p][1]
    return found


class Sampler:
    """Calls sample() every 20 ms on a thread of its own, from its start to stop()."""

    def __init__(self):
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.sample()
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()


def ask(app, command, answer, timeout=10):
    t = app.say(command)
    got = app.wait_line(answer, timeout, after=t)
    return roads.fields_of(got[1]) if got else None


def settle():
    deadline = time.monotonic() + 120
    while float(open('/proc/loadavg').read().split()[0]) >= SETTLE and time.monotonic() < deadline:
        time.sleep(2)
    return open('/proc/loadavg').read().split()[0]


def end(app):
    if app.p.poll() is None:
        os.kill(app.p.pid, signal.SIGTERM)
        if app.end_after(20) is None:
            app.p.kill()
            app.p.wait()


def leftovers():
    """Kills what of the app's is still below this script, as the end of a section."""
    for _ in range(3):
        for pid in roads.descendants_left(SPARED):
            try:
                os.kill(int(pid.split()[0]), signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def finish(app, share=None):
    """The end of a section's case: its app, what is left of the app's, its share."""
    if app:
        end(app)
    leftovers()
    if share:
        share.close()


class Bench:
    """Inputs made once, and apps and shares each in a folder of its own below root. A script's Bench
    makes its inputs in make(name, path), which says what it made after the file's size."""

    def __init__(self, root, display_name, bundle):
        self.root, self.display, self.bundle = root, display_name, bundle
        self.files = root + '/files'
        os.makedirs(self.files)
        self.made = {}
        self.count = 0

    def file(self, name):
        """One of the inputs, made on first use."""
        if name not in self.made:
            path = self.files + '/' + name
            made = self.make(name, path)
            print('file %s: %.1f MB, %s' % (name, os.path.getsize(path) / MB, made))
            self.made[name] = path
        return self.made[name]

    def folder(self, what):
        self.count += 1
        where = '%s/%s%d' % (self.root, what, self.count)
        os.makedirs(where)
        return where

    def app(self, bundle=None, file=None, environment=None):
        where = self.folder('app')
        saved = dict(os.environ)
        os.environ.update(environment or {})
        try:
            a = roads.App(where, bundle or self.bundle, self.display, file)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        if not a.wait_line('launched', 30):
            raise RuntimeError('the app did not launch')
        return a

    def share(self, env=None, rate=1000, files=()):
        s = roads.Share(self.folder('share'), rate, env or {})
        SPARED.add(s.proc.pid)
        for name in files:
            os.link(self.file(name), s.back + '/' + name)
        return s


def main(prefix, make_bench, sections, opening=None):
    """Runs the named sections (all when none is named), functions of (bench, run), --runs times, in a
    temporary folder named from prefix. opening(root) prints the first line, else the build's path."""
    named = [a for a in sys.argv[3:] if not a.startswith('--')] or list(sections)
    root = tempfile.mkdtemp(prefix=prefix)
    xvfb = None
    try:
        if opening:
            opening(root)
        else:
            print('build %s' % roads.BUILD)
        display_name, xvfb = roads.reaper_and_display(roads.OPTIONS.get('display'))
        if xvfb:
            SPARED.add(xvfb.pid)
        b = make_bench(root, display_name)
        for run in range(1, RUNS + 1):
            for section in named:
                print('%s run %d: load %s' % (section, run, settle()))
                sys.stdout.flush()
                sections[section](b, run)
                sys.stdout.flush()
    finally:
        leftovers()
        for line in open('/proc/mounts'):
            if root in line:
                subprocess.run(['umount', '-l', line.split()[1]], capture_output=True)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)
