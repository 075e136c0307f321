#!/usr/bin/python3
"""Screenshots of sending and receiving, in English and Arabic, into docs/screenshots/: the batch offer sheet
(offer-sheet-LANG.png), the session screen with the transfers sheet open while a folder arrives
(transfers-running-LANG.png) and once everything arrived (transfers-finished-LANG.png), the sender's side
(transfers-sent-en.png), the quick-send screen while it sends (quicksend-sending-en.png), and the offer sheet and the finished transfers in the smallest window in Arabic (*-ar-small.png).

    scripts/screenshots_transfers.py PATH/TO/velacast OUT_DIR      (needs root; run by scripts/screenshots.sh)

Two instances in a private test LAN, driven as in the UI test tests/ui/tst_transfers.py: A ("Alpha", in English)
sends, B ("Bravo", in the language of the pictures) receives and is photographed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'ui'))
from lanagent import Instance, standby_sessions  # noqa: E402
from tst_transfers import open_in_dialog, participants  # noqa: E402
from velacastui import TESTLAN, wait_for  # noqa: E402


def catalogue(lang):
    """{message id: text} of the program's catalogue in `lang`."""
    with open(os.path.join(ROOT, 'src', 'app', 'i18n', f'velacast_{lang}.ts'), encoding='utf-8') as file:
        text = file.read()
    found = re.findall(r'<message id="([^"]+)">\s*<source>.*?</source>\s*<translation>(.*?)</translation>', text, re.S)
    return {key: value.replace('&apos;', "'").replace('&quot;', '"').replace('&amp;', '&') for key, value in found}


def make_files(root):
    folder = os.path.join(root, 'Holiday photos')
    for index, name in enumerate(('beach.jpg', 'sunset.jpg', 'market.jpg', 'notes/route.txt', 'notes/hotels.txt')):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as file:
            file.write(os.urandom(200000 + index * 150000))
    big = os.path.join(folder, 'video', 'boat trip.mp4')
    os.makedirs(os.path.dirname(big))
    with open(big, 'wb') as file:
        for _ in range(120):
            file.write(os.urandom(1 << 20))
    return folder


def round_trip(program, out, lang, work, env):
    """One language: A sends a folder to B, B (photographed) accepts."""
    words = catalogue(lang)
    instances = []
    try:
        instances.append(Instance(1, 'Alpha', program, work, dict(env, VELACAST_UI_LANG='en_US.UTF-8')))
        instances[0].started()
        wait_for(lambda: standby_sessions(instances[0]), 60, "A's standby session")
        instances.append(Instance(2, 'Bravo', program, work,
                                  dict(env, VELACAST_UI_LANG='ar_EG.UTF-8' if lang == 'ar' else 'en_US.UTF-8')))
        instances[1].started()
        a, b = instances
        b.send(op='wait', name='Alpha', role='list item', timeout=30)
        b.send(op='click', name='Alpha', role='list item')
        a.send(op='wait', name='Bravo', role='list item', **participants(2))

        folder = make_files(os.path.join(a.work, 'share'))
        a.shaped('60mbit')
        a.send(op='click', name='Folder', role='push button')
        open_in_dialog(a, os.path.dirname(folder))
        a.send(op='click', name=os.path.basename(folder), role='label')
        a.send(op='click', name='Open', role='push button')
        b.send(op='wait', name=words['filesReceptionTitle'], role='dialog', timeout=30)
        time.sleep(1)
        b.send(op='shot', path=os.path.join(out, f'offer-sheet-{lang}.png'))
        if lang == 'ar':
            # The smallest window the program allows, right to left.
            b.send(op='resize', width=360, height=560)
            b.send(op='shot', path=os.path.join(out, f'offer-sheet-{lang}-small.png'))
            b.send(op='resize', width=1100, height=760)
        b.send(op='click', name=words['acceptAll'], role='push button')
        b.send(op='click', name=words['queueAction'], role='push button')
        a.send(op='click', name='Queue', role='push button')
        time.sleep(4)
        b.send(op='shot', path=os.path.join(out, f'transfers-running-{lang}.png'))
        a.send(op='wait', name='Ready to share', timeout=120)
        b.send(op='wait', name=words['readyToShare'], timeout=60)
        a.shaped(None)
        time.sleep(1)
        b.send(op='shot', path=os.path.join(out, f'transfers-finished-{lang}.png'))
        if lang == 'ar':
            b.send(op='resize', width=360, height=560)
            b.send(op='shot', path=os.path.join(out, f'transfers-finished-{lang}-small.png'))
        if lang == 'en':
            a.send(op='shot', path=os.path.join(out, f'transfers-sent-{lang}.png'))
            # Quick send: A goes home, the desktop hands it a large file, B is the only device nearby.
            a.send(op='click', name='Leave session', role='push button')
            b.send(op='gone', name=words['leaveSession'], role='push button', timeout=30)
            a.send(op='wait', name='Bravo', role='list item', timeout=30)
            a.shaped('40mbit')
            a.send(op='share', files=[os.path.join(folder, 'video', 'boat trip.mp4')])
            a.send(op='wait', name='Envoi en cours…', timeout=30)
            time.sleep(1)
            a.send(op='shot', path=os.path.join(out, 'quicksend-sending-en.png'))
            a.send(op='wait', name='Envoi terminé', timeout=60)
            a.shaped(None)
    finally:
        for instance in instances:
            instance.stop()


def main():
    program = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    for lang in ('en', 'ar'):
        env = dict(os.environ, TESTLAN=f'shotsxfer{os.getpid()}')
        subprocess.run([TESTLAN, 'up', '2', str(os.getpid())], env=env, check=True, stdout=subprocess.DEVNULL)
        work = tempfile.mkdtemp(prefix='velacast-shots-xfer-')
        os.chmod(work, 0o755)
        try:
            round_trip(program, out, lang, work, env)
        finally:
            subprocess.run([TESTLAN, 'down'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
