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
import time

SKIPPED = 77
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTLAN = os.path.join(SOURCE_DIR, 'tools', 'testlan', 'testlan.sh')
AT_SPI_LAUNCHER = '/usr/libexec/at-spi-bus-launcher'

ARABIC_TAGLINE = 'نقل محلي سريع • واي فاي مباشر'
ARABIC_LANGUAGE = 'اللغة'


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.2)


def free_display():
    for number in range(140, 400):
        if not os.path.exists(f'/tmp/.X11-unix/X{number}') and not os.path.exists(f'/tmp/.X{number}-lock'):
            return number
    raise AssertionError('no free X display number')


class Processes:
    """Processes started by the test, stopped by their own PID in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, command, env=None, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.STDOUT)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class Desktop:
    """The accessibility tree of the X session, read live."""

    def __init__(self):
        import pyatspi
        self.pyatspi = pyatspi

    def window(self, title):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is None:
                continue
            for child_index in range(application.childCount):
                child = application.getChildAtIndex(child_index)
                if child is not None and child.getRoleName() == 'frame' and child.name == title:
                    return child
        return None

    def find(self, root, name, role=None):
        """The first showing node below root with that name (and role), breadth first."""
        queue = [root]
        while queue:
            node = queue.pop(0)
            try:
                if node.name == name and (role is None or node.getRoleName() == role) \
                        and node.getState().contains(self.pyatspi.STATE_SHOWING):
                    return node
                queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:  # nodes vanish while the tree is read
                continue
        return None

    def click(self, node, display):
        extents = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
        subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y), 'click', '1'], check=True,
                       env=dict(os.environ, DISPLAY=f':{display}'))


def read(path):
    with open(path, encoding='utf-8', errors='replace') as file:
        return file.read()


def inside(program, work):
    """Runs in the LAN host: X server, session bus, accessibility bus, the program, the checks."""
    processes = Processes()
    try:
        display = free_display()
        processes.start(['Xvfb', f':{display}', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'])
        wait_for(lambda: os.path.exists(f'/tmp/.X11-unix/X{display}'), 10, 'the X server')

        runtime = os.path.join(work, 'run')
        os.makedirs(runtime, mode=0o700)
        bus_path = os.path.join(work, 'session-bus')
        bus = 'unix:path=' + bus_path
        processes.start(['dbus-daemon', '--session', '--address=' + bus, '--nofork', '--nopidfile'])
        wait_for(lambda: os.path.exists(bus_path), 10, 'the session bus')

        session = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'DISPLAY': f':{display}',
            'DBUS_SESSION_BUS_ADDRESS': bus,
            'DBUS_SYSTEM_BUS_ADDRESS': os.environ.get('DBUS_SYSTEM_BUS_ADDRESS', ''),
            'XDG_RUNTIME_DIR': runtime,
            'HOME': os.path.join(work, 'home'),
            'LANG': 'en_US.UTF-8',
        }
        processes.start([AT_SPI_LAUNCHER, '--launch-immediately'], env=session)
        os.environ.update(session)
        desktop = Desktop()

        home = session['HOME']
        program_env = dict(session,
                           XDG_CONFIG_HOME=os.path.join(home, 'config'),
                           XDG_DATA_HOME=os.path.join(home, 'data'),
                           XDG_CACHE_HOME=os.path.join(home, 'cache'),
                           QT_QPA_PLATFORM='xcb',
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1',
                           VELACAST_INSTANCE_SOCKET=os.path.join(work, 'instance.sock'))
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

    if os.geteuid() != 0:
        print('SKIP: the test LAN needs root')
        return SKIPPED
    for tool in ('Xvfb', 'xdotool', 'dbus-daemon', 'ip'):
        if shutil.which(tool) is None:
            print(f'SKIP: {tool} is not installed')
            return SKIPPED
    if not os.path.exists(AT_SPI_LAUNCHER):
        print('SKIP: at-spi2-core is not installed')
        return SKIPPED
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print('SKIP: python3-pyatspi is not installed')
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
