#!/usr/bin/python3
"""One instance of the real velacast program inside a host of the test LAN, for tests that make two of them meet.

The driver (`Instance`, outside the LAN) starts this script inside the host as the instance's agent:

    lanagent.py PATH/TO/velacast WORK DEVICE_NAME

The agent starts an X server, a session bus and the accessibility bus of its own, the program under the device name
as host name, and answers the driver's commands, one JSON object per line each way: wait, gone, click, key, type,
names, share, shot, resize, log, quit.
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


def agent(program, work, device_name):
    processes = Processes()
    log_path = os.path.join(work, 'program.log')
    try:
        display, env = start_desktop_session(processes, work)
        if os.environ.get('VELACAST_UI_LANG'):
            env['LANG'] = os.environ['VELACAST_UI_LANG']
        if os.path.exists('/etc/machine-info'):
            info = os.path.join(work, 'machine-info')
            with open(info, 'w') as file:
                file.write(f'PRETTY_HOSTNAME={device_name}\n')
            subprocess.run(['mount', '--bind', info, '/etc/machine-info'], check=True)
        # VELACAST_UI_WRAPPER (e.g. "gdb -batch -ex run -ex bt --args") runs the program under a debugger.
        wrapper = os.environ.get('VELACAST_UI_WRAPPER', '').split()
        launch = ['unshare', '--uts', 'sh', '-c', 'hostname "$0" && exec "$@"', device_name] + wrapper + [program]
        desktop = Desktop()
        # A program that could not reach its display at once (a busy machine) is started again.
        for attempt in range(3):
            program_process = processes.start(launch, env=env, stdout=open(log_path, 'wb'))
            window = wait_for(lambda: desktop.window('VelaCast') or program_process.poll() is not None, 60,
                              'the window "VelaCast"')
            if program_process.poll() is None:
                break
            time.sleep(1)
        window = wait_for(lambda: desktop.window('VelaCast'), 5, 'the window "VelaCast"')
        x_env = dict(os.environ, DISPLAY=f':{display}')
        answer({'ok': True, 'home': env['HOME']})

        def present(command):
            root = window
            if 'inside' in command:
                root = desktop.find(window, command['inside'], command.get('insideRole'))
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
                    subprocess.run(['xdotool', 'key', command['key']], check=True, env=x_env)
                    answer({'ok': True})
                elif op == 'type':
                    subprocess.run(['xdotool', 'type', '--delay', '20', command['text']], check=True, env=x_env)
                    answer({'ok': True})
                elif op == 'names':
                    # The names of the showing nodes of a role, for checks over many rows.
                    answer({'ok': True, 'names': [n.split(': ', 1)[1] for n in desktop.shown(window)
                                                  if n.strip().startswith(command['role'] + ': ')]})
                elif op == 'share':
                    # The desktop's "open with": a second start of the program with the files.
                    run = subprocess.run(launch + command['files'], env=env, timeout=30,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    answer({'ok': True, 'rc': run.returncode, 'out': run.stdout.decode(errors='replace')})
                elif op == 'shot':
                    # The program's window alone, with the pointer out of the way.
                    subprocess.run(['xdotool', 'mousemove', '1270', '790'], env=x_env, check=True)
                    time.sleep(0.4)
                    ids = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^VelaCast$'], env=x_env, text=True,
                                         stdout=subprocess.PIPE).stdout.split()
                    subprocess.run(['import', '-display', f':{display}', '-window', ids[0] if ids else 'root',
                                    command['path']], check=True, timeout=30)
                    answer({'ok': True})
                elif op == 'resize':
                    subprocess.run(['xdotool', 'search', '--sync', '--name', '^VelaCast$', 'windowsize',
                                    str(command['width']), str(command['height'])], env=x_env, check=True)
                    time.sleep(0.8)
                    answer({'ok': True})
                elif op == 'log':
                    answer({'ok': True, 'log': read(log_path) + '\n--- shown\n' + '\n'.join(desktop.shown(window))})
                elif op == 'quit':
                    answer({'ok': True})
                    return 0
            except (AssertionError, subprocess.SubprocessError) as error:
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


class Instance:
    def __init__(self, host, name, program, work, env):
        self.host = host
        self.name = name
        self.work = os.path.join(work, self.name)
        self.env = env
        os.makedirs(self.work)
        os.chmod(self.work, 0o755)
        self.process = subprocess.Popen(
            [TESTLAN, 'exec', str(host), sys.executable, os.path.abspath(__file__), program, self.work,
             self.name], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.home = None

    def started(self):
        """Waits for the program's window; notes the program's HOME."""
        self.home = self.reply()['home']
        return self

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

    def shaped(self, rate):
        """Limits what this host sends to `rate` (a tc rate such as "200mbit"); None lifts the limit."""
        subprocess.run([TESTLAN, 'exec', str(self.host), 'tc', 'qdisc', 'del', 'dev', 'vc0', 'root'], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if rate:
            subprocess.run([TESTLAN, 'exec', str(self.host), 'tc', 'qdisc', 'add', 'dev', 'vc0', 'root', 'tbf',
                            'rate', rate, 'burst', '256kb', 'latency', '400ms'], env=self.env, check=True)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send(op='quit')
                self.process.wait(15)
            except (AssertionError, OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def standby_sessions(instance):
    """(code, address) of every standby session the instance has opened, oldest first."""
    return re.findall(r'Standby session id=\S+ code=(\S+) host=(\S+)', instance.send(op='log')['log'])


def start_instances(instances, program, work, env, names=('Alpha', 'Bravo')):
    """A in host 1, then B in host 2 once A has opened its standby session (sessions opened in the same millisecond
    would get the same id, and each program would take the other's session for its own). Each is added to
    `instances` as soon as it runs, so that the caller stops them whatever happens."""
    a = Instance(1, names[0], program, work, env)
    instances.append(a)
    a.started()
    wait_for(lambda: standby_sessions(a), 60, "A's standby session")
    b = Instance(2, names[1], program, work, env)
    instances.append(b)
    b.started()
    return a, b


def run_pair(label, scenario, tools=None):
    """The main of a two-instance test: a test LAN of two hosts, A and B started in them (`start_instances`), then
    `scenario(a, b, work)`. Prints PASS, FAIL with both programs' logs, or SKIP; returns the exit status (77: skipped).
    `tools`: {command: package} the scenario needs besides the usual ones."""
    program = os.path.abspath(sys.argv[1])
    reason = skip_reason()
    for tool, package in (tools or {}).items():
        if not reason and shutil.which(tool) is None:
            reason = f'{tool} ({package}) is not installed'
    if reason:
        print('SKIP:', reason)
        return SKIPPED

    env = dict(os.environ, TESTLAN=f'ui{label}{os.getpid()}')
    up = subprocess.run([TESTLAN, 'up', '2', str(os.getpid())], env=env, stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT, text=True, timeout=60)
    if up.returncode != 0:
        print('FAIL: no test LAN:', up.stdout)
        return 1
    work = tempfile.mkdtemp(prefix=f'velacast-ui-{label}-')
    os.chmod(work, 0o755)
    instances = []
    try:
        a, b = start_instances(instances, program, work, env)
        scenario(a, b, work)
        print('PASS')
        return 0
    except AssertionError as error:
        print('FAIL:', error)
        for instance in instances:
            try:
                print(f'--- {instance.name} log\n' + instance.send(op='log')['log'][-6000:])
            except (AssertionError, OSError, ValueError, KeyError):
                pass
        return 1
    finally:
        for instance in instances:
            instance.stop()
        subprocess.run([TESTLAN, 'down'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        if not os.environ.get('VELACAST_KEEP_WORK'):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(agent(*sys.argv[1:4]))
