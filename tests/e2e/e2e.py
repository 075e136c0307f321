"""What the end-to-end tests of velacast-cli share: a private test LAN (tools/testlan/testlan.sh) whose hosts each get
a home of their own, programs started inside those hosts and stopped by their own PID, files made from a seed and
checked byte for byte, and the bytes a host received on its link (to tell how much was sent twice)."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTLAN = os.path.join(SOURCE_DIR, 'tools', 'testlan', 'testlan.sh')


def log(text):
    print(text, flush=True)


def skip(reason):
    log('SKIPPED: ' + reason)
    sys.exit(SKIPPED)


def wait_for(condition, timeout, what, poll=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out after %.0f s waiting for %s' % (timeout, what))
        time.sleep(poll)


def programs():
    """velacast-cli and velacast, from the command line of the test."""
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        skip('usage: %s VELACAST_CLI [VELACAST]' % sys.argv[0])
    cli = sys.argv[1]
    desktop = sys.argv[2] if len(sys.argv) > 2 else None
    return cli, desktop


def write_file(path, size, seed):
    """A file of `size` bytes drawn from `seed` (fast: a 1 MiB block repeated with a changing counter)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = hashlib.shake_256(b'velacast-%d' % seed).digest(1 << 20)
    with open(path, 'wb') as file:
        written, index = 0, 0
        while written < size:
            piece = index.to_bytes(8, 'little') + block[8:]
            piece = piece[:size - written]
            file.write(piece)
            written += len(piece)
            index += 1
    return path


def digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as file:
        while True:
            piece = file.read(1 << 22)
            if not piece:
                return h.hexdigest()
            h.update(piece)


def tree(root):
    """Relative path -> SHA-256 of every file below root."""
    result = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            result[os.path.relpath(path, root)] = digest(path)
    return result


def assert_same_file(expected, actual):
    if not os.path.isfile(actual):
        raise AssertionError('missing: ' + actual)
    if os.path.getsize(actual) != os.path.getsize(expected):
        raise AssertionError('%s has %d bytes, expected %d' % (actual, os.path.getsize(actual),
                                                             os.path.getsize(expected)))
    if digest(actual) != digest(expected):
        raise AssertionError('%s differs from %s' % (actual, expected))


class Program:
    """A program running in a host; its standard output is read line by line (JSON lines parsed)."""

    def __init__(self, name, command, env):
        self.name = name
        self.lines = []
        self.events = []
        self.errors = []
        self.lock = threading.Lock()
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        self.pid = self.process.pid
        self.readers = [threading.Thread(target=self._read, args=(self.process.stdout, False), daemon=True),
                        threading.Thread(target=self._read, args=(self.process.stderr, True), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self, stream, is_error):
        for raw in stream:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            with self.lock:
                (self.errors if is_error else self.lines).append(line)
                if not is_error and line.startswith('{'):
                    try:
                        self.events.append(json.loads(line))
                    except ValueError:
                        pass

    def event(self, kind, **match):
        with self.lock:
            for event in self.events:
                if event.get('event') == kind and all(event.get(k) == v for k, v in match.items()):
                    return event
        return None

    def all_events(self, kind):
        with self.lock:
            return [e for e in self.events if e.get('event') == kind]

    def wait_event(self, kind, timeout, **match):
        return wait_for(lambda: self.event(kind, **match) or self._dead(kind), timeout,
                        '%s to report %s %s' % (self.name, kind, match or ''))

    def _dead(self, what):
        if self.process.poll() is not None:
            time.sleep(0.2)
            raise AssertionError('%s ended (status %s) before %s; output:\n%s' % (self.name, self.process.returncode,
                                                                                 what, self.transcript()))
        return None

    def wait(self, timeout):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError('%s did not end within %d s; output:\n%s' % (self.name, timeout, self.transcript()))
        for reader in self.readers:
            reader.join(2)
        return status

    def signal(self, number):
        if self.process.poll() is None:
            os.kill(self.pid, number)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def transcript(self):
        with self.lock:
            return '\n'.join(['  out: ' + l for l in self.lines[-40:]] + ['  err: ' + l for l in self.errors[-20:]])


class Host:
    def __init__(self, lan, index):
        self.lan = lan
        self.index = index
        self.address = '192.168.77.%d' % (10 + index)
        self.netns = 'vctl-%s-h%d' % (lan.name, index)
        self.home = os.path.join(lan.work, 'h%d' % index)
        for sub in ('home', 'config', 'data', 'cache', 'runtime'):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, 'runtime'), 0o700)
        self.bus = 'unix:path=/run/velacast-testlan/%s/h%d/bus.sock' % (lan.name, index)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_') and k != 'DBUS_SESSION_BUS_ADDRESS'}
        env.update(HOME=os.path.join(self.home, 'home'), XDG_CONFIG_HOME=os.path.join(self.home, 'config'),
                   XDG_DATA_HOME=os.path.join(self.home, 'data'), XDG_CACHE_HOME=os.path.join(self.home, 'cache'),
                   XDG_RUNTIME_DIR=os.path.join(self.home, 'runtime'), QT_QPA_PLATFORM='offscreen',
                   VELACAST_CLI_LOG=os.path.join(self.home, 'core.log'))
        env.update(extra)
        return env

    def command(self, argv):
        return ['ip', 'netns', 'exec', self.netns, 'env', 'DBUS_SYSTEM_BUS_ADDRESS=' + self.bus] + list(argv)

    def start(self, name, argv, **env):
        program = Program(name, self.command(argv), self.env(**env))
        self.lan.programs.append(program)
        return program

    def run(self, argv, timeout=120, **env):
        """Runs to the end: (status, stdout, stderr)."""
        done = subprocess.run(self.command(argv), env=self.env(**env), capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode('utf-8', 'replace'), done.stderr.decode('utf-8', 'replace')

    def throttle(self, rate):
        """Limits what the host sends on its link (for example '800mbit'), so that a test can act in the middle."""
        subprocess.run(['ip', 'netns', 'exec', self.netns, 'tc', 'qdisc', 'replace', 'dev', 'vc0', 'root', 'tbf',
                        'rate', rate, 'burst', '1mb', 'latency', '100ms'], check=True)

    def data_dir(self, application='velacast-cli'):
        return os.path.join(self.home, 'data', 'VelaCast', application)

    def link_counters(self):
        """(bytes, packets) received on the host's link so far."""
        out = subprocess.run(['ip', 'netns', 'exec', self.netns, 'cat', '/proc/net/dev'], capture_output=True,
                             check=True, text=True).stdout
        for line in out.splitlines():
            name, _, numbers = line.partition(':')
            if name.strip() == 'vc0':
                fields = numbers.split()
                return int(fields[0]), int(fields[1])
        raise AssertionError('no vc0 in ' + self.netns)

    def bytes_since(self, counters):
        """Bytes received on the link since `counters` (headers and session messages included)."""
        return self.link_counters()[0] - counters[0]


class Lan:
    """A test LAN of `hosts` hosts for one test; taken down with every program in it at the end."""

    def __init__(self, hosts):
        if os.geteuid() != 0:
            skip('the test LAN needs root')
        for tool in ('ip', 'avahi-daemon', 'dbus-daemon'):
            if shutil.which(tool) is None:
                skip(tool + ' is not installed')
        self.name = 'e2e%d' % os.getpid()
        self.work = tempfile.mkdtemp(prefix='velacast-e2e-')
        os.chmod(self.work, 0o755)
        self.programs = []
        self.mounts = []
        env = dict(os.environ, TESTLAN=self.name)
        subprocess.run([TESTLAN, 'gc'], env=env)
        up = subprocess.run([TESTLAN, 'up', str(hosts), str(os.getpid())], env=env, capture_output=True, text=True)
        if up.returncode != 0:
            raise AssertionError('test LAN did not come up: ' + up.stderr)
        self.hosts = [None] + [Host(self, i) for i in range(1, hosts + 1)]

    def bridge_port(self, index, up):
        """Plugs host `index` out of (or back into) the LAN's bridge."""
        subprocess.run(['ip', '-n', 'vctl-%s-br' % self.name, 'link', 'set', 'h%d' % index, 'up' if up else 'down'],
                       check=True)

    def tmpfs(self, size):
        """A small file system of its own (for a disk that fills up)."""
        path = tempfile.mkdtemp(prefix='small-', dir=self.work)
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%s' % size, 'tmpfs', path], check=True)
        self.mounts.append(path)
        return path

    def close(self):
        for program in reversed(self.programs):
            program.stop()
        for path in self.mounts:
            subprocess.run(['umount', '-l', path])
        subprocess.run([TESTLAN, 'down'], env=dict(os.environ, TESTLAN=self.name), capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class TwiceMeter:
    """How many bytes of a send went twice over the receiver's link: what the link carried beyond the files, less what
    an uninterrupted send of the same size carries beyond them (headers, session messages), measured first."""

    def __init__(self, lan, receiver_host, sender_host, target, inbox, size=256 << 20):
        source = write_file(os.path.join(lan.work, 'calibration', 'calibration.bin'), size, 424242)
        before = receiver_host.link_counters()
        status, out, err = sender_host.run([CLI, 'send', '--to', target, source])
        assert status == 0, out + err
        self.ratio = (receiver_host.bytes_since(before) - size) / size
        os.remove(os.path.join(inbox, 'calibration.bin'))
        os.remove(source)
        self.receiver_host = receiver_host

    def start(self):
        return self.receiver_host.link_counters()

    def twice(self, counters, sent_bytes):
        return max(0, int(self.receiver_host.bytes_since(counters) - sent_bytes * (1 + self.ratio)))


def run_cases(cases):
    """Runs the named cases in order; every failure is reported, the status says whether any failed."""
    failed = 0
    for name, case in cases:
        started = time.monotonic()
        log('=== ' + name)
        try:
            case()
            log('PASS %s (%.1f s)' % (name, time.monotonic() - started))
        except Exception as error:  # noqa: BLE001 - every failure of a case is reported and counted
            failed += 1
            log('FAIL %s: %s' % (name, error))
    sys.exit(1 if failed else 0)


def receive(host, name, folder, *extra):
    """`velacast-cli receive` in `host`, once its session is served."""
    program = host.start('receiver on h%d' % host.index,
                         [CLI, 'receive', '--json', '--name', name, '--dir', folder] + list(extra))
    program.wait_event('ready', 20)
    return program


def send(host, target, paths, *extra):
    return host.start('sender on h%d' % host.index, [CLI, 'send', '--json', '--to', target] + list(paths) + list(extra))


CLI = None


def setup():
    global CLI
    CLI, desktop = programs()
    return CLI, desktop

