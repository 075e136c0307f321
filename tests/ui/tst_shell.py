#!/usr/bin/python3
"""The real velacast program as a user drives it: under Xvfb, through the accessibility tree (AT-SPI) and mouse
clicks, inside a host of a private test LAN so that its hub and its DNS-SD announcement never reach the machine's
own interfaces.

    tst_shell.py PATH/TO/velacast

Checks: the window "VelaCast" is there; the language sheet switches every text to Arabic; a second start with a file
hands the file to the running instance and ends with status 0; SIGTERM ends the program with status 0; files named
at start open quick send. Exits 77 (skipped) where it cannot run, with the reason.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velacastui import (SKIPPED, TESTLAN, Desktop, Processes, read, skip_reason,  # noqa: E402
                        start_desktop_session, wait_for)

ARABIC_TAGLINE = 'نقل محلي سريع • واي فاي مباشر'
ARABIC_LANGUAGE = 'اللغة'


def inside(program, work):
    """Runs in the LAN host: X server, session bus, accessibility bus, the program, the checks."""
    processes = Processes()
    try:
        display, program_env = start_desktop_session(processes, work)
        desktop = Desktop()
        shared = os.path.join(work, 'holiday photo.jpg')
        with open(shared, 'wb') as file:
            file.write(b'\xff\xd8' + b'x' * 1000)

        # The window, in English on an English system.
        log_path = os.path.join(work, 'first.log')
        first = processes.start([program], env=program_env, stdout=open(log_path, 'wb'))
        window = wait_for(lambda: desktop.window('VelaCast'), 30, 'the window "VelaCast"')
        language = wait_for(lambda: desktop.find(window, 'Language', 'push button'), 20, 'the button "Language"')

        # Arabic through the language sheet: every text changes at once.
        desktop.click(language, display)
        arabic = wait_for(lambda: desktop.find(window, 'Arabic', 'radio button'), 10, 'the entry "Arabic"')
        desktop.click(arabic, display)
        wait_for(lambda: desktop.find(window, ARABIC_TAGLINE), 10, 'the Arabic tagline')
        wait_for(lambda: desktop.find(window, ARABIC_LANGUAGE, 'push button'), 10, 'the Arabic language button')
        assert desktop.find(window, 'Language', 'push button') is None, 'an English button is left'

        # A second start hands its file to the running instance and ends at once.
        second = subprocess.run([program, shared], env=program_env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=20)
        assert second.returncode == 0, f'second start ended with {second.returncode}: {second.stdout!r}'
        wait_for(lambda: '[ShareIntent] live mapped=1' in read(log_path), 10, 'the share-intent line')
        wait_for(lambda: desktop.find(window, 'holiday photo.jpg', 'label'), 10, 'quick send with the file')

        # SIGTERM ends the program the ordinary way.
        first.send_signal(signal.SIGTERM)
        assert first.wait(15) == 0, f'SIGTERM ended the program with {first.returncode}'
        wait_for(lambda: desktop.window('VelaCast') is None, 10, 'the window to go')

        # Files named at start: quick send from the first frame, still in the chosen language.
        log_path = os.path.join(work, 'third.log')
        third = processes.start([program, shared, os.path.join(work, 'missing.txt')], env=program_env,
                                stdout=open(log_path, 'wb'))
        window = wait_for(lambda: desktop.window('VelaCast'), 30, 'the window "VelaCast" again')
        wait_for(lambda: desktop.find(window, 'holiday photo.jpg', 'label'), 20, 'quick send at start')
        assert '[ShareIntent] initial raw count=1 mapped=1' in read(log_path), read(log_path)
        assert desktop.find(window, 'مشاركة') is not None, 'the quick send title is not in Arabic'
        third.send_signal(signal.SIGINT)
        assert third.wait(15) == 0, f'SIGINT ended the program with {third.returncode}'
        print('PASS')
        return 0
    except AssertionError as error:
        print('FAIL:', error)
        for name in ('first.log', 'third.log'):
            path = os.path.join(work, name)
            if os.path.exists(path):
                print(f'--- {name}\n' + read(path))
        return 1
    finally:
        processes.stop_all()


def main():
    program = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == '--inside':
        return inside(program, sys.argv[3])

    reason = skip_reason()
    if reason:
        print('SKIP:', reason)
        return SKIPPED

    env = dict(os.environ, TESTLAN=f'ui{os.getpid()}')
    up = subprocess.run([TESTLAN, 'up', '1', str(os.getpid())], env=env, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, text=True, timeout=60)
    if up.returncode != 0:
        print('FAIL: no test LAN:', up.stdout)
        return 1
    work = tempfile.mkdtemp(prefix='velacast-ui-')
    try:
        os.chmod(work, 0o755)
        inner = subprocess.run([TESTLAN, 'exec', '1', sys.executable, os.path.abspath(__file__), program,
                                '--inside', work], env=env, timeout=170)
        return inner.returncode
    finally:
        subprocess.run([TESTLAN, 'down'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
