#!/usr/bin/python3
"""Quitting 1 s into a Save onto a share that then stops answering.

The input sits on a pass-through FUSE share (slowfs.py writing MB_PER_S, default 4, with SLOWFS_HANG);
the bundle's writer stands in a one-page result of about 20 MB, so Save's copy onto the share takes
seconds. One second into the copy the share stops answering, and 0.2 s later the app helper gets SIGTERM.
Prints the time from SIGTERM to the process's end, what of the app is left while the share is silent,
and, once it answers again, how soon that is gone and what the share's folder holds.
At 8 MB/s the rest of the copy could be done within the 3 s a quit may wait, at the pace it kept, so
only the chunks that stopped coming tell the quit to abandon it; at 2 MB/s the pace does.
Not run by ctest. Usage: quit_during_copy.py BUILD_DIR SLOWFS_PY [MB_PER_S]
(needs /dev/fuse and python3-fusepy).
"""
import os, sys, time, subprocess, signal, shutil, tempfile
root = tempfile.mkdtemp(prefix='quit-during-copy-')
back, mnt, hang = f'{root}/back', f'{root}/mnt', f'{root}/hang'
for d in (back, mnt, f'{root}/home'): os.makedirs(d)
os.makedirs(f'{root}/runtime', mode=0o700)  # so Qt makes no runtime folder outside the run's own
build = sys.argv[1]
rate = sys.argv[3] if len(sys.argv) > 3 else '4'
helper = os.path.abspath(f'{build}/tests/app_helper')
def helpers():
    # This build's helper only: other runs of the tests may have helpers of their own.
    found = []
    for e in os.listdir('/proc'):
        try:
            if e.isdigit() and open(f'/proc/{e}/cmdline', 'rb').read().split(b'\0')[0] == helper.encode() \
                    and open(f'/proc/{e}/stat').read().rsplit(')', 1)[1].split()[0] != 'Z':
                found.append(e)
        except OSError:
            pass
    return found
# A one-page result of about 20 MB (an uncompressed noise image), and a small one-page input.
def pdf(path, w, h, data):
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /I 5 0 R >> >> >>']
    content = b'q 612 0 0 792 0 0 cm /I Do Q'
    objs.append(b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream')
    objs.append(b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length %d >>\nstream\n' % (w, h, len(data)) + data + b'\nendstream')
    out = bytearray(b'%PDF-1.4\n'); offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(out)); out += b'%d 0 obj\n' % i + o + b'\nendobj\n'
    x = len(out); out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
    for o in offs: out += b'%010d 00000 n \n' % o
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, x)
    open(path, 'wb').write(out)
pdf(f'{root}/big.pdf', 2600, 2600, os.urandom(2600 * 2600 * 3))
pdf(f'{back}/in.pdf', 4, 4, os.urandom(48))
bundle = f'{root}/DralvenPDF.app'
shutil.copytree(f'{build}/DralvenPDF.app', bundle, symlinks=True)
front = f'{bundle}/Contents/Resources/ps2pdfwr'; os.remove(front)
open(front, 'w').write(f'#!/bin/sh\nfor out; do :; done\ncp {root}/big.pdf "$out"\n'); os.chmod(front, 0o755)
fs = subprocess.Popen(['/usr/bin/python3', sys.argv[2], back, mnt, rate], env=dict(os.environ, SLOWFS_HANG=hang))
while not os.path.ismount(mnt): time.sleep(0.05)
env = dict(os.environ, QT_QPA_PLATFORM='offscreen', HOME=f'{root}/home', XDG_DATA_HOME=f'{root}/home/share',
           XDG_CONFIG_HOME=f'{root}/home/config', XDG_RUNTIME_DIR=f'{root}/runtime',
           HELPER_USER_RUNTIME_DIR=f'{root}/run-user',
           HELPER_TEMP_DIR=f'{root}/tmp')
app = subprocess.Popen([helper, '--driven', bundle, f'{mnt}/in.pdf'], env=env,
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
def line():
    return app.stdout.readline().strip()
assert line() == 'launched'
while True:
    app.stdin.write('state\n'); l = line()
    while not l.startswith('state'): l = line()
    f = dict(kv.split('=', 1) for kv in l.split('\t')[1:])
    if f['busy'] == '0' and f['output'] != '-': break
    time.sleep(0.1)
app.stdin.write('save\n'); t0 = time.monotonic()
time.sleep(1.0)
copied = [n for n in os.listdir(back) if n.startswith('.dralven-copy-')]
sizes = [os.path.getsize(f'{back}/{n}') for n in copied]
open(hang, 'w').close()
time.sleep(0.2)
app.send_signal(signal.SIGTERM); ts = time.monotonic()
app.wait(timeout=30); te = time.monotonic()
print(f'{rate} MB/s: hidden file 1 s in: {copied} {sizes} bytes; SIGTERM to end: {te - ts:.2f} s, '
      f'status {app.returncode}')
children = helpers()
print('app_helper processes while the share hangs:', children)
time.sleep(3); os.remove(hang); t_ans = time.monotonic()
for _ in range(100):
    left = helpers()
    if not left: break
    time.sleep(0.05)
print(f'after the share answered: processes {left}, gone {time.monotonic() - t_ans:.2f} s later;',
      'folder:', sorted(os.listdir(back)))
subprocess.run(['fusermount3', '-u', mnt]); fs.wait()
shutil.rmtree(root, ignore_errors=True)
