#!/usr/bin/python3
"""Live screen sharing between two instances of the real velacast program, each in its own host of a private test
LAN with its own X display, driven through the accessibility tree and the mouse.

    tst_screenshare.py PATH/TO/velacast

B joins A's session; A's QR invitation decodes (zbarimg) to the session's join link; A's display shows a pattern of magenta and green stripes; A clicks "Screen"; B's full-screen
viewer opens by itself and shows A's screen (the stripes are found in a screenshot of B's display); A clicks "Close"
(its share's stop) and B's viewer closes by itself. Prints the time from A's click to the viewer on B (a
measurement, not a check). Exits 77 (skipped) where it cannot run, with the reason.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velacastui import wait_for  # noqa: E402
from lanagent import run_pair, standby_sessions  # noqa: E402
from tst_home import participants  # noqa: E402

MAGENTA = '#FF00FF'
GREEN = '#00FF00'


def display_of(instance):
    """The X display of an instance's program: the DISPLAY of the process whose HOME is that instance's."""
    home = f'HOME={os.path.join(instance.work, "home")}'.encode()
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open(f'/proc/{pid}/environ', 'rb') as file:
                environ = file.read().split(b'\0')
        except OSError:
            continue
        if home in environ:
            for entry in environ:
                if entry.startswith(b'DISPLAY=:'):
                    return int(entry[len(b'DISPLAY=:'):])
    raise AssertionError(f'no display for {instance.name}')


def share(color, path, display):
    """The fraction of the display's pixels close to `color`."""
    subprocess.run(['import', '-display', f':{display}', '-window', 'root', path], check=True, timeout=30)
    out = subprocess.run(['convert', path, '-fuzz', '20%', '-fill', 'black', '+opaque', color, '-fill', 'white',
                          '-opaque', color, '-format', '%[fx:mean]', 'info:'],
                         check=True, timeout=30, stdout=subprocess.PIPE, text=True).stdout
    return float(out.strip() or 0)


def zbar(path, display):
    """The text of the QR code on the display, or None."""
    subprocess.run(['import', '-display', f':{display}', '-window', 'root', path], check=True, timeout=30)
    run = subprocess.run(['zbarimg', '--quiet', '--raw', path], stdout=subprocess.PIPE, text=True, timeout=30)
    return run.stdout.strip() if run.returncode == 0 else None


def scenario(a, a_display, b, b_display, work):
    # B joins A's session.
    b.send(op='wait', name='Alpha', role='list item', timeout=30)
    b.send(op='click', name='Alpha', role='list item')
    b.send(op='wait', name='Alpha', role='list item', **participants(2))
    # A entered its session by itself: a click while the screens still slide in would be lost.
    a.send(op='wait', name='Bravo', role='list item', steady=1, **participants(2))
    kept = os.environ.get('VELACAST_SCREENSHOT_DIR')

    # A's QR invitation holds the join link of its session.
    code, address = standby_sessions(a)[-1]
    session_id = re.search(rf'Standby session id=(\S+) code={code} ', a.send(op='log')['log']).group(1)
    a.send(op='click', name='QR code', role='push button')
    a.send(op='wait', name='Scan to join the session')
    qr = os.path.join(work, 'qr.png')
    decoded = wait_for(lambda: zbar(qr, a_display), 10, 'a QR code on A\'s display')
    assert decoded == f'velacast://join?sessionId={session_id}&code={code}&host={address}&port=49494', decoded
    if kept:
        shutil.copy(qr, os.path.join(kept, 'qr-invitation.png'))
    a.send(op='click', name='Close', role='push button')
    a.send(op='gone', name='Scan to join the session')

    # The settings sheet, for the record.
    a.send(op='click', name='More options', role='push button')
    a.send(op='click', name='Settings')
    a.send(op='wait', name='Advanced settings')
    if kept:
        subprocess.run(['import', '-display', f':{a_display}', '-window', 'root',
                        os.path.join(kept, 'screenshare-settings.png')], check=True, timeout=30)
    a.send(op='click', name='Close', role='push button')
    a.send(op='gone', name='Advanced settings')

    # Stripes on A's desktop, around A's window.
    stripes = os.path.join(work, 'stripes.png')
    subprocess.run(['convert', '-size', '48x48', f'xc:{MAGENTA}', f'xc:{GREEN}', '+append', stripes], check=True)
    # (display sets the root window's background, then reports a failure of its own window: its status is ignored)
    subprocess.run(['display', '-window', 'root', stripes], timeout=30, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, DISPLAY=f':{a_display}'))
    wait_for(lambda: share(MAGENTA, os.path.join(work, 'a.png'), a_display) > 0.02, 10, "the stripes on A's display")
    shot = os.path.join(work, 'b.png')
    before = share(MAGENTA, shot, b_display)
    assert before < 0.001, f'B shows magenta before any share ({before:.4f})'

    clicked = a.send(op='click', name='Screen', role='push button')['t']
    opened = b.send(op='wait', name="Partage d'ecran", timeout=20)['t']
    a.send(op='wait', name='Close', role='push button')
    print(f'BENCH click on "Screen" in A to the viewer on B: {(opened - clicked) * 1000:.0f} ms')
    # A's stripes, scaled into B's viewer: both colours cover a good part of B's display.
    wait_for(lambda: share(MAGENTA, shot, b_display) > 0.02 and share(GREEN, shot, b_display) > 0.02, 20,
             "A's stripes on B's display")
    if kept:
        shutil.copy(shot, os.path.join(kept, 'webrtc-viewer.png'))

    # A stops: B's viewer closes by itself and B's screen shows its session again.
    a.send(op='click', name='Close', role='push button')
    a.send(op='wait', name='Screen', role='push button')
    b.send(op='gone', name="Partage d'ecran", timeout=20)
    b.send(op='wait', name='Leave session', role='push button')
    wait_for(lambda: share(MAGENTA, shot, b_display) < 0.001, 10, "A's stripes to leave B's display")


def main():
    return run_pair('share', lambda a, b, work: scenario(a, display_of(a), b, display_of(b), work),
                    tools={'import': 'imagemagick', 'convert': 'imagemagick', 'display': 'imagemagick',
                           'zbarimg': 'zbar-tools'})


if __name__ == '__main__':
    sys.exit(main())
