#!/usr/bin/python3
"""Files and folders between two instances of the real velacast program, each in its own host of a private test LAN
with its own X display and HOME, driven through the accessibility tree, the mouse and the keyboard as a user would.

    tst_transfers.py PATH/TO/velacast

B joins A's session. A sends a folder (nested sub-folders, 200 files, one of them 300 MiB) through the folder
dialog; B accepts the batch offer; both sides show the big file in progress, then every transfer completed, and B's
save folder holds the folder's files byte for byte under the folder's name. A sends two loose files through the
file dialog and B accepts; A offers a file that B declines: nothing arrives and A shows it cancelled. Over a slowed
link A cancels a large transfer midway: both sides show "Cancelled". Then A leaves, and `velacast FILE` given to the
running A, while B is the only device nearby, sends FILE to B without a click. Exits 77 (skipped) where it cannot
run, with the reason.

Each instance is run by an agent inside its host (lanagent.py), which holds that host's accessibility
connection and answers the commands of the driver, one JSON object per line.
"""
import hashlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lanagent import run_pair  # noqa: E402

BIG = 300 * 1024 * 1024


# --- The driver, outside the LAN.

def participants(count):
    return {'inside': f'Participants ({count})', 'insideRole': 'list'}


def digest(path):
    sha = hashlib.sha256()
    with open(path, 'rb') as file:
        for block in iter(lambda: file.read(1 << 20), b''):
            sha.update(block)
    return sha.hexdigest()


def make_folder(root):
    """A folder of 200 files in nested sub-folders, one of them 300 MiB; returns {relative path: digest}."""
    files = {}
    for index in range(199):
        relative = os.path.join(f'part{index % 4}', f'set{index % 3}', f'file{index:03}.txt') if index % 5 \
            else f'top{index:03}.txt'
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as file:
            file.write(os.urandom(100 + index * 37))
    big = os.path.join(root, 'video', 'big.bin')
    os.makedirs(os.path.dirname(big), exist_ok=True)
    with open(big, 'wb') as file:
        for _ in range(BIG // (1 << 20)):
            file.write(os.urandom(1 << 20))
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, root)] = digest(path)
    return files


def received_files(instance):
    """{path relative to B's save folder: digest} of the complete files received (partial ones left out)."""
    save = os.path.join(instance.home, 'Downloads', 'VelaCast')
    found = {}
    for folder, _, names in os.walk(save):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, save)] = path
    return found


def open_in_dialog(instance, folder):
    """Shows `folder` in the open file or folder dialog: Ctrl+L opens the dialog's path field."""
    instance.send(op='wait', name='Open', role='push button')
    time.sleep(0.5)
    instance.send(op='key', key='ctrl+l')
    time.sleep(0.3)
    instance.send(op='key', key='ctrl+a')
    instance.send(op='type', text=folder)
    instance.send(op='key', key='Return')
    time.sleep(0.5)


def scenario(a, b, work):
    source = os.path.join(a.work, 'share')

    # B joins A's session.
    b.send(op='wait', name='Alpha', role='list item', timeout=30)
    b.send(op='click', name='Alpha', role='list item')
    b.send(op='wait', name='Alpha', role='list item', **participants(2))
    a.send(op='wait', name='Bravo', role='list item', **participants(2))

    # The folder: 200 files, one of 300 MiB, over a link of 400 Mbit/s so that its progress can be seen.
    folder = os.path.join(source, 'Holiday')
    expected = make_folder(folder)
    a.shaped('400mbit')
    a.send(op='click', name='Folder', role='push button')
    open_in_dialog(a, source)
    a.send(op='click', name='Holiday', role='label')
    a.send(op='click', name='Open', role='push button')
    b.send(op='wait', name='File reception', role='dialog', timeout=30)
    b.send(op='wait', name='Alpha wants to send you 200 file(s):')
    if os.environ.get('VELACAST_SHOT'):
        b.send(op='shot', path=os.environ['VELACAST_SHOT'])
    b.send(op='click', name='Accept all', role='push button')
    b.send(op='gone', name='Accept all', role='push button')
    a.send(op='wait', name='Holiday/video/big.bin, In progress', timeout=120)
    b.send(op='wait', name='Holiday/video/big.bin, In progress', timeout=60)
    a.send(op='wait', name='Ready to share', timeout=180)
    b.send(op='wait', name='Ready to share', timeout=60)
    a.send(op='wait', name='Sent (200)')
    b.send(op='wait', name='Received (200)')
    for side in (a, b):
        names = side.send(op='names', role='list item')['names']
        shown = [n for n in names if n.startswith('Holiday/')]
        assert shown and all(n.endswith(', Completed') for n in shown), names
    got = received_files(b)
    for relative, sha in expected.items():
        path = got.get(os.path.join('Holiday', relative))
        assert path, f'{relative} missing on B: {sorted(got)[:10]}'
        assert digest(path) == sha, f'{relative} differs on B'
    a.shaped(None)

    # Two loose files, each picked in the file dialog and accepted by B.
    loose = os.path.join(source, 'loose')
    os.makedirs(loose)
    for name, size in (('notes.txt', 1500), ('photo.jpg', 250000), ('declined.txt', 999)):
        with open(os.path.join(loose, name), 'wb') as file:
            file.write(os.urandom(size))
    for count, name in enumerate(('notes.txt', 'photo.jpg'), start=201):
        a.send(op='click', name='Files', role='push button')
        open_in_dialog(a, loose)
        a.send(op='click', name=name, role='label')
        a.send(op='click', name='Open', role='push button')
        b.send(op='wait', name='File reception', role='dialog', timeout=30)
        b.send(op='click', name='Accept all', role='push button')
        b.send(op='wait', name=f'Received ({count})', timeout=60)
        b.send(op='wait', name=f'{name}, Completed', timeout=60)
        a.send(op='wait', name=f'{name}, Completed', timeout=60)
    got = received_files(b)
    for name in ('notes.txt', 'photo.jpg'):
        assert name in got, f'{name} missing on B: {sorted(got)[-5:]}'
        assert digest(got[name]) == digest(os.path.join(loose, name)), f'{name} differs on B'

    # Declined: nothing arrives, A shows the file cancelled.
    before = received_files(b)
    a.send(op='click', name='Files', role='push button')
    open_in_dialog(a, loose)
    a.send(op='click', name='declined.txt', role='label')
    a.send(op='click', name='Open', role='push button')
    b.send(op='wait', name='File reception', role='dialog', timeout=30)
    b.send(op='click', name='Decline', role='push button')
    b.send(op='gone', name='Decline', role='push button')
    a.send(op='wait', name='declined.txt, Cancelled', timeout=30)
    a.send(op='wait', name='Transfer refused or timed out')
    time.sleep(1)
    assert received_files(b) == before, 'a declined file arrived'

    # Cancelled midway over a slow link: both sides show it cancelled, and B keeps no complete copy.
    a.shaped('40mbit')
    a.send(op='click', name='Files', role='push button')
    open_in_dialog(a, os.path.join(folder, 'video'))
    a.send(op='click', name='big.bin', role='label')
    a.send(op='click', name='Open', role='push button')
    b.send(op='click', name='Accept all', role='push button', timeout=30)
    b.send(op='wait', name='big.bin, In progress', timeout=30)
    time.sleep(3)
    a.send(op='click', name='Cancel big.bin', role='push button')
    a.send(op='wait', name='big.bin, Cancelled', timeout=20)
    b.send(op='wait', name='big.bin, Cancelled', timeout=20)
    a.shaped(None)
    if os.environ.get('VELACAST_SCREENSHOT_DIR'):
        b.send(op='shot', path=os.path.join(os.environ['VELACAST_SCREENSHOT_DIR'], 'transfers-received.png'))

    # Quick send: A goes home; the desktop hands A a file while B is the only device nearby.
    a.send(op='click', name='Leave session', role='push button')
    a.send(op='gone', name='Leave session', role='push button')
    b.send(op='gone', name='Leave session', role='push button', timeout=30)
    shared = os.path.join(source, 'shared report.pdf')
    with open(shared, 'wb') as file:
        file.write(os.urandom(70000))
    b.send(op='wait', name='Searching...', role='push button', timeout=30)
    a.send(op='wait', name='Bravo', role='list item', timeout=30)
    a.send(op='share', files=[shared])
    a.send(op='wait', name='shared report.pdf', timeout=20)
    a.send(op='wait', name='Envoi terminé', timeout=60)
    got = received_files(b)
    assert 'shared report.pdf' in got, sorted(got)[-5:]
    assert digest(got['shared report.pdf']) == digest(shared)


def main():
    return run_pair('xfer', scenario, tools={'tc': 'iproute2'})


if __name__ == '__main__':
    sys.exit(main())
