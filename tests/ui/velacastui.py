"""What the tests of the real program share: waiting with a deadline, the processes they start, a private X and
accessibility session per program, and the accessibility tree as a user sees it (found by name, clicked with the
mouse)."""
import os
import shutil
import subprocess
import time

SKIPPED = 77
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTLAN = os.path.join(SOURCE_DIR, 'tools', 'testlan', 'testlan.sh')
AT_SPI_LAUNCHER = '/usr/libexec/at-spi-bus-launcher'


def wait_for(condition, timeout, what, poll=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(poll)


def skip_reason():
    """Why the real program cannot be driven here, or None."""
    if os.geteuid() != 0:
        return 'the test LAN needs root'
    for tool in ('Xvfb', 'xdotool', 'dbus-daemon', 'ip'):
        if shutil.which(tool) is None:
            return f'{tool} is not installed'
    if not os.path.exists(AT_SPI_LAUNCHER):
        return 'at-spi2-core is not installed'
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        return 'python3-pyatspi is not installed'
    return None


def read(path):
    with open(path, encoding='utf-8', errors='replace') as file:
        return file.read()


class Processes:
    """Processes started by the test, stopped by their own PID in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, command, env=None, stdout=subprocess.DEVNULL, **kwargs):
        process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.STDOUT, **kwargs)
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


def start_x_server(processes, screen='1280x800'):
    """An X server of its own; returns its display number once a client can connect to it. Tests of other worktrees
    may start servers at the same moment: the search starts at a number drawn from the process id, and a number
    taken meanwhile by someone else is given up for the next one."""
    number = 200 + os.getpid() % 600
    for _ in range(20):
        while os.path.exists(f'/tmp/.X11-unix/X{number}') or os.path.exists(f'/tmp/.X{number}-lock'):
            number += 1
        # -noreset: the server would otherwise reset when the probe below disconnects, and refuse the program
        # that connects at that moment.
        server = processes.start(['Xvfb', f':{number}', '-screen', '0', screen + 'x24', '-nolisten', 'tcp',
                                  '-noreset'])
        deadline = time.monotonic() + 10
        while server.poll() is None and time.monotonic() < deadline:
            probe = subprocess.run(['xdotool', 'getdisplaygeometry'], env=dict(os.environ, DISPLAY=f':{number}'),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Our own server answers, not one of another namespace under the same number (which would mean ours
            # lost the race for it and ends).
            if probe.returncode == 0:
                time.sleep(0.3)
                if server.poll() is None:
                    return number
                break
            time.sleep(0.1)
        server.terminate()
        server.wait()
        number += 1
    raise AssertionError('no X server could be started')


def start_desktop_session(processes, work, screen='1280x800'):
    """An X server, a session bus and the accessibility bus of their own; returns (display, environment of a program
    in that session with its own HOME and XDG folders under work)."""
    display = start_x_server(processes, screen)

    runtime = os.path.join(work, 'run')
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    bus_path = os.path.join(work, 'session-bus')
    bus = 'unix:path=' + bus_path
    processes.start(['dbus-daemon', '--session', '--address=' + bus, '--nofork', '--nopidfile'])
    wait_for(lambda: os.path.exists(bus_path), 10, 'the session bus')

    home = os.path.join(work, 'home')
    session = {
        'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
        'DISPLAY': f':{display}',
        'DBUS_SESSION_BUS_ADDRESS': bus,
        'DBUS_SYSTEM_BUS_ADDRESS': os.environ.get('DBUS_SYSTEM_BUS_ADDRESS', ''),
        'XDG_RUNTIME_DIR': runtime,
        'HOME': home,
        'LANG': 'en_US.UTF-8',
    }
    processes.start([AT_SPI_LAUNCHER, '--launch-immediately'], env=session)
    os.environ.update(session)
    program_env = dict(session,
                       XDG_CONFIG_HOME=os.path.join(home, 'config'),
                       XDG_DATA_HOME=os.path.join(home, 'data'),
                       XDG_CACHE_HOME=os.path.join(home, 'cache'),
                       QT_QPA_PLATFORM='xcb',
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1',
                       VELACAST_INSTANCE_SOCKET=os.path.join(work, 'instance.sock'))
    return display, program_env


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

    def shown(self, root, depth=0):
        """The showing nodes below root as indented "role: name" lines, for failure reports."""
        lines = []
        try:
            if root.getState().contains(self.pyatspi.STATE_SHOWING):
                lines.append('  ' * depth + f'{root.getRoleName()}: {root.name}')
                for i in range(root.childCount):
                    lines.extend(self.shown(root.getChildAtIndex(i), depth + 1))
        except Exception:  # nodes vanish while the tree is read
            pass
        return lines

    def click(self, node, display):
        # A control inside a sheet or page that still slides in moves under the pointer: wait until its place holds
        # (at most a few seconds) before clicking it.
        component = node.queryComponent()

        def place():
            extents = component.getExtents(self.pyatspi.DESKTOP_COORDS)
            return extents.x, extents.y, extents.width, extents.height

        last = place()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            time.sleep(0.15)
            current = place()
            if current == last:
                break
            last = current
        x, y = last[0] + last[2] // 2, last[1] + last[3] // 2
        subprocess.run(['xdotool', 'mousemove', '--sync', str(x), str(y), 'click', '1'], check=True,
                       env=dict(os.environ, DISPLAY=f':{display}'))
