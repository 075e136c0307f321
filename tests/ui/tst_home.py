#!/usr/bin/python3
"""Two computers meet in one session: two instances of the real velacast program, each in its own host of a private
test LAN with its own device name, HOME and X display, driven through the accessibility tree and the mouse.

    tst_home.py PATH/TO/velacast

B's network footer and diagnostics sheet show its address; B's home screen lists A by name; clicking A opens B's session screen with A among its participants; A's home screen
enters the session by itself and lists B; B's receive-only toggle shows B's badge on A; B leaving returns B home
and A loses B; A leaving ends the session for B. Prints the time from B's click to B showing on A (a measurement,
not a check). Exits 77 (skipped) where it cannot run, with the reason.

Each instance is run by an agent inside its host (this script with --agent), which holds that host's accessibility
connection and answers the commands of the driver, one JSON object per line.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from velacastui import (SKIPPED, TESTLAN, Desktop, Processes, read, skip_reason,  # noqa: E402
                        start_desktop_session, wait_for)

NAMES = {1: 'Alpha', 2: 'Bravo'}


# --- The agent, inside one host of the LAN.

def agent(program, work, device_name):
    processes = Processes()
    log_path = os.path.join(work, 'program.log')
    try:
        display, env = start_desktop_session(processes, work)
        # The device name is the computer's name: a host name of this instance's own.
        if os.path.exists('/etc/machine-info'):
            info = os.path.join(work, 'machine-info')
            with open(info, 'w') as file:
                file.write(f'PRETTY_HOSTNAME={device_name}\n')
            subprocess.run(['mount', '--bind', info, '/etc/machine-info'], check=True)
        processes.start(['unshare', '--uts', 'sh', '-c', 'hostname "$0" && exec "$@"', device_name, program],
                        env=env, stdout=open(log_path, 'wb'))
        desktop = Desktop()
        # Generous: the machine may be busy building.
        window = wait_for(lambda: desktop.window('VelaCast'), 60, 'the window "VelaCast"')
        answer({'ok': True})

        def within(command):
            """The node to search from: the window, or the named node inside it."""
            if 'inside' not in command:
                return window
            return desktop.find(window, command['inside'], command.get('insideRole'))

        def present(command):
            root = within(command)
            return root is not None and desktop.find(root, command['name'], command.get('role'))

        for line in sys.stdin:
            command = json.loads(line)
            op = command['op']
            timeout = command.get('timeout', 20)
            try:
                if op == 'wait':
                    node = wait_for(lambda: present(command), timeout, repr(command['name']),
                                    poll=command.get('poll', 0.2))
                    # Until it has been there for `steady` seconds without a break.
                    since = time.monotonic()
                    while time.monotonic() - since < command.get('steady', 0):
                        time.sleep(0.2)
                        if not present(command):
                            node = wait_for(lambda: present(command), timeout, repr(command['name']))
                            since = time.monotonic()
                    answer({'ok': True, 't': time.monotonic(), 'role': node.getRoleName()})
                elif op == 'gone':
                    wait_for(lambda: not present(command), timeout, repr(command['name']) + ' to go')
                    answer({'ok': True, 't': time.monotonic()})
                elif op == 'click':
                    node = wait_for(lambda: present(command), timeout, repr(command['name']))
                    desktop.click(node, display)
                    answer({'ok': True, 't': time.monotonic()})
                elif op == 'key':
                    subprocess.run(['xdotool', 'key', command['key']], check=True,
                                   env=dict(os.environ, DISPLAY=f':{display}'))
                    answer({'ok': True, 't': time.monotonic()})
                elif op == 'log':
                    answer({'ok': True, 'log': read(log_path) + '\n--- shown\n' + '\n'.join(desktop.shown(window))})
                elif op == 'quit':
                    answer({'ok': True})
                    return 0
            except AssertionError as error:
                answer({'ok': False, 'error': str(error), 'log': read(log_path)[-6000:] + '\n--- shown\n'
                        + '\n'.join(desktop.shown(window))})
        return 0
    except AssertionError as error:
        answer({'ok': False, 'error': str(error), 'log': read(log_path)[-6000:] if os.path.exists(log_path) else ''})
        return 1
    finally:
        processes.stop_all()


def answer(message):
    sys.stdout.write(json.dumps(message) + '\n')
    sys.stdout.flush()


# --- The driver, outside the LAN.

class Instance:
    def __init__(self, host, program, work, env):
        self.name = NAMES[host]
        self.work = os.path.join(work, self.name)
        os.makedirs(self.work)
        os.chmod(self.work, 0o755)
        self.process = subprocess.Popen(
            [TESTLAN, 'exec', str(host), sys.executable, os.path.abspath(__file__), program, '--agent', self.work,
             self.name], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def reply(self):
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError(f'{self.name}: the agent ended')
        message = json.loads(line)
        if not message['ok']:
            raise AssertionError(f'{self.name}: {message["error"]}\n--- {self.name} log\n{message.get("log", "")}')
        return message

    def send(self, **command):
        self.process.stdin.write(json.dumps(command) + '\n')
        self.process.stdin.flush()
        return self.reply()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send(op='quit')
                self.process.wait(15)
            except (AssertionError, OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def participants(count):
    return {'inside': f'Participants ({count})', 'insideRole': 'list'}


def standby_sessions(instance):
    """(code, address) of every standby session the instance has opened, oldest first."""
    return re.findall(r'Standby session id=\S+ code=(\S+) host=(\S+)', instance.send(op='log')['log'])


def start_instances(instances, program, work, env):
    """A, then B once A has opened its standby session (sessions opened in the same millisecond would get the same
    id, and each program would take the other's session for its own); both are added to `instances` at once, so
    that the caller stops them whatever happens."""
    a = Instance(1, program, work, env)
    instances.append(a)
    a.reply()
    wait_for(lambda: standby_sessions(a), 60, "A's standby session")
    b = Instance(2, program, work, env)
    instances.append(b)
    b.reply()
    return a, b


def scenario(a, b):

    # B's network: the footer's address, and every address in the diagnostics sheet.
    b.send(op='click', name='Local network, IP 192.168.77.12', role='list item', timeout=30)
    b.send(op='wait', name='Local IP: 192.168.77.12')
    b.send(op='wait', name='Wi-Fi network: Unknown')
    b.send(op='click', name='Close', role='push button')
    b.send(op='gone', name='Local IP: 192.168.77.12')

    # B finds A by name and joins its session.
    b.send(op='wait', name='Alpha', role='list item', timeout=30)
    clicked = b.send(op='click', name='Alpha', role='list item')['t']
    b.send(op='wait', name='Alpha', role='list item', **participants(2))
    b.send(op='wait', name='Bravo (You)', role='list item', **participants(2))
    # A entered its session by itself and lists B.
    seen = a.send(op='wait', name='Bravo', role='list item', poll=0.02, **participants(2))['t']
    a.send(op='wait', name='Alpha (You)', role='list item', **participants(2))
    print(f'BENCH click on A in B to B listed on A: {(seen - clicked) * 1000:.0f} ms')

    # B receives only: A shows B's badge.
    b.send(op='click', name='Stealth', role='push button')
    a.send(op='wait', name='Bravo only receives', **participants(2))

    sessions_before = standby_sessions(a)
    # B leaves with the keyboard's way back: B is home again, A loses B (and, its last guest gone, returns home too).
    b.send(op='key', key='alt+Left')
    b.send(op='gone', name='Leave session', role='push button')
    b.send(op='wait', name='Searching...', role='push button')
    a.send(op='gone', name='Bravo', role='list item', **participants(2))
    a.send(op='gone', name='Leave session', role='push button')

    # B joins again, once its list has shown A's new standby session for a while: a late answer about A's old
    # session can replace the entry for a moment. A leaving ends the session for B.
    code = wait_for(lambda: standby_sessions(a)[len(sessions_before):], 20, "A's new standby session")[-1]
    b.send(op='wait', name=f'\u2068{code[1]}\u2069 \u00b7 \u2068{code[0]}\u2069', timeout=30, steady=3)
    b.send(op='click', name='Alpha', role='list item')
    a.send(op='wait', name='Bravo', role='list item', **participants(2))
    b.send(op='wait', name='Alpha', role='list item', **participants(2))
    a.send(op='click', name='Leave session', role='push button')
    a.send(op='gone', name='Leave session', role='push button')
    b.send(op='wait', name='The host has left the session.')
    b.send(op='gone', name='Leave session', role='push button')
    b.send(op='wait', name='Searching...', role='push button')


def main():
    program = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 4 and sys.argv[2] == '--agent':
        return agent(program, sys.argv[3], sys.argv[4])

    reason = skip_reason()
    if reason:
        print('SKIP:', reason)
        return SKIPPED

    env = dict(os.environ, TESTLAN=f'uihome{os.getpid()}')
    up = subprocess.run([TESTLAN, 'up', '2', str(os.getpid())], env=env, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, text=True, timeout=60)
    if up.returncode != 0:
        print('FAIL: no test LAN:', up.stdout)
        return 1
    work = tempfile.mkdtemp(prefix='velacast-ui-home-')
    os.chmod(work, 0o755)
    instances = []
    try:
        start_instances(instances, program, work, env)
        scenario(*instances)
        print('PASS')
        return 0
    except AssertionError as error:
        print('FAIL:', error)
        for instance in instances:
            try:
                print(f'--- {instance.name} log\n' + instance.send(op='log')['log'][-4000:])
            except (AssertionError, OSError, ValueError):
                pass
        return 1
    finally:
        for instance in instances:
            instance.stop()
        subprocess.run([TESTLAN, 'down'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
