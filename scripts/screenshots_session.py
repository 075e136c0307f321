#!/usr/bin/python3
"""Screenshots of the home screen with two nearby devices and of the session screen, in English and Arabic, light
and dark, into docs/screenshots/ (home-devices-*.png, session-*.png).

    scripts/screenshots_session.py PATH/TO/velacast OUT_DIR      (needs root; run by scripts/screenshots.sh)

Three hosts of a private test LAN: host 1 runs the program that is photographed (Xvfb with a screen the size of
the window, driven through the accessibility tree), hosts 2 and 3 run two more instances without a screen, named
"Studio-iMac" and "Lea-Laptop". For each shot the program starts afresh; the session screen is the one of the
first nearby device's session, joined by clicking it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tests', 'ui'))
from velacastui import TESTLAN, Desktop, Processes, start_desktop_session, wait_for  # noqa: E402

WIDTH, HEIGHT = 1100, 760
# The window's minimum size (its minimumWidth and minimumHeight).
SMALLEST = (360, 560)
PEERS = {2: 'Studio-iMac', 3: 'Lea-Laptop'}


def named(name, program):
    """The program under a host name of its own: the device name it shows to the others."""
    return ['unshare', '--uts', 'sh', '-c', 'hostname "$0" && exec "$@"', name, program]


def peer(program, work, name):
    """Runs one instance without a screen until it is stopped."""
    home = os.path.join(work, 'home')
    os.makedirs(os.path.join(work, 'run'), mode=0o700)
    env = {'PATH': os.environ['PATH'], 'HOME': home, 'XDG_RUNTIME_DIR': os.path.join(work, 'run'),
           'XDG_CONFIG_HOME': os.path.join(home, 'config'), 'XDG_DATA_HOME': os.path.join(home, 'data'),
           'DBUS_SYSTEM_BUS_ADDRESS': os.environ.get('DBUS_SYSTEM_BUS_ADDRESS', ''), 'LANG': 'en_US.UTF-8',
           'QT_QPA_PLATFORM': 'offscreen'}
    with open(os.path.join(work, 'log'), 'wb') as log:
        return subprocess.call(named(name, program), env=env, stdout=log, stderr=subprocess.STDOUT)


def participant_shown(desktop, window, name):
    """Whether a list other than the nearby devices (the participants strip) shows `name`."""
    queue = [window]
    while queue:
        node = queue.pop(0)
        try:
            if node.getRoleName() == 'list' and node.getState().contains(desktop.pyatspi.STATE_SHOWING):
                if desktop.find(node, name, 'list item'):
                    return True
            queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # nodes vanish while the tree is read
            continue
    return False


def pointer_away(display):
    """Moves the mouse into a corner, so that no hover shows in the picture."""
    subprocess.run(['xdotool', 'mousemove', str(WIDTH - 1), str(HEIGHT - 1)], env=dict(os.environ, DISPLAY=f':{display}'),
                   check=True)


def photograph(display, path):
    """The program's window as it is shown."""
    env = dict(os.environ, DISPLAY=f':{display}')
    window = subprocess.run(['xdotool', 'search', '--name', '^VelaCast$'], env=env, check=True, text=True,
                            stdout=subprocess.PIPE).stdout.split()[0]
    subprocess.run(['import', '-display', f':{display}', '-window', window, path], check=True)


def shoot(program, out, work):
    """Inside host 1: every language and theme, home then session."""
    processes = Processes()
    try:
        display, session = start_desktop_session(processes, work, 150, f'{WIDTH}x{HEIGHT}')
        desktop = Desktop()
        # The smallest window the program allows, in the language with the longest texts and right to left.
        shots = [(lang, theme, '') for lang in ('en', 'ar') for theme in ('light', 'dark')] + [('ar', 'light', 'small')]
        for lang, theme, size in shots:
            suffix = f'{lang}-{theme}' + (f'-{size}' if size else '')
            home = os.path.join(work, suffix)
            env = dict(session, HOME=home, XDG_CONFIG_HOME=os.path.join(home, 'config'),
                       XDG_DATA_HOME=os.path.join(home, 'data'), XDG_CACHE_HOME=os.path.join(home, 'cache'),
                       LANG='ar_EG.UTF-8' if lang == 'ar' else 'en_US.UTF-8',
                       QT_QUICK_CONTROLS_MATERIAL_THEME='Dark' if theme == 'dark' else 'Light')
            program_process = subprocess.Popen(named('Mina', program), env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.STDOUT)
            try:
                window = wait_for(lambda: desktop.window('VelaCast'), 30, 'the window')
                if size:
                    subprocess.run(['xdotool', 'search', '--sync', '--name', '^VelaCast$', 'windowsize',
                                    str(SMALLEST[0]), str(SMALLEST[1])], env=dict(os.environ, DISPLAY=f':{display}'),
                                   check=True)
                for name in PEERS.values():
                    wait_for(lambda: desktop.find(window, name, 'list item'), 30, name)
                # The fade-in; also long enough for a late answer about a peer's previous session to be replaced.
                time.sleep(3)
                pointer_away(display)
                photograph(display, os.path.join(out, f'home-devices-{suffix}.png'))
                desktop.click(desktop.find(window, PEERS[2], 'list item'), display)
                me = '\u2068Mina\u2069 (أنت)' if lang == 'ar' else 'Mina (You)'
                wait_for(lambda: desktop.find(window, me, 'list item'), 20, 'the session screen')
                wait_for(lambda: participant_shown(desktop, window, PEERS[2]), 20, 'the host among the participants')
                time.sleep(2)
                pointer_away(display)
                photograph(display, os.path.join(out, f'session-{suffix}.png'))
            finally:
                program_process.terminate()
                program_process.wait(15)
                wait_for(lambda: desktop.window('VelaCast') is None, 10, 'the window to go')
            # The peer that hosted the session goes back to its home screen and opens a new standby session.
            time.sleep(3)
        return 0
    finally:
        processes.stop_all()


def main():
    program = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == '--peer':
        return peer(program, sys.argv[3], sys.argv[4])
    if len(sys.argv) > 4 and sys.argv[2] == '--shoot':
        return shoot(program, sys.argv[3], sys.argv[4])

    out = os.path.abspath(sys.argv[2])
    env = dict(os.environ, TESTLAN=f'shotshome{os.getpid()}')
    subprocess.run([TESTLAN, 'up', '3', str(os.getpid())], env=env, check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix='velacast-shots-')
    os.chmod(work, 0o755)
    peers = []
    try:
        for host, name in PEERS.items():
            folder = os.path.join(work, f'peer{host}')
            os.makedirs(folder)
            peers.append(subprocess.Popen([TESTLAN, 'exec', str(host), sys.executable, os.path.abspath(__file__),
                                           program, '--peer', folder, name], env=env))
        shots = os.path.join(work, 'shots')
        os.makedirs(shots)
        return subprocess.call([TESTLAN, 'exec', '1', sys.executable, os.path.abspath(__file__), program, '--shoot',
                                out, shots], env=env)
    finally:
        # The LAN's tear-down stops every process in its namespaces, the peers included.
        subprocess.run([TESTLAN, 'down'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        for process in peers:
            process.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
