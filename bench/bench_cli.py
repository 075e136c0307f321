#!/usr/bin/env python3
"""velacast-cli send between two hosts of the test LAN (two network namespaces on one bridge), next to socat in the
same run: one 1 GiB file against `socat` piping the file over TCP, and 5,000 files of 4 KiB against `tar | socat`.
Prints MB/s and files/s of each and the ratios velacast / baseline. Every received byte is checked.

Run as root, on demand:  python3 bench/bench_cli.py build/bin/velacast-cli [--big-mib N] [--files N]"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tests', 'e2e'))
import e2e  # noqa: E402


def timed(run):
    started = time.monotonic()
    run()
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('cli')
    parser.add_argument('--big-mib', type=int, default=1024)
    parser.add_argument('--files', type=int, default=5000)
    arguments = parser.parse_args()
    if shutil.which('socat') is None or shutil.which('tar') is None:
        e2e.skip('socat and tar are needed for the baselines')
    sys.argv = [sys.argv[0], arguments.cli]
    cli, _ = e2e.setup()
    big_size = arguments.big_mib << 20
    small_size = 4096

    with e2e.Lan(2) as lan:
        receiver_host, sender_host = lan.hosts[1], lan.hosts[2]
        source = os.path.join(lan.work, 'source')
        big = e2e.write_file(os.path.join(source, 'big.bin'), big_size, 1)
        many = os.path.join(source, 'many')
        for i in range(arguments.files):
            e2e.write_file(os.path.join(many, 'd%02d' % (i % 50), 'f%05d.bin' % i), small_size, 1000 + i)
        expected_many = e2e.tree(many)
        inbox = os.path.join(lan.work, 'inbox')
        baseline = os.path.join(lan.work, 'baseline')
        os.makedirs(baseline)
        e2e.receive(receiver_host, 'Bench', inbox)
        address = receiver_host.address

        def velacast(paths):
            status, out, err = sender_host.run([cli, 'send', '--to', address] + paths, timeout=1800)
            assert status == 0, out + err

        def socat_file():
            target = os.path.join(baseline, 'big.bin')
            listener = receiver_host.start('socat listener', ['socat', '-b', '262144', '-u', 'TCP-LISTEN:5000,reuseaddr',
                                                              'OPEN:%s,creat,trunc' % target])
            time.sleep(0.3)
            started = time.monotonic()
            status, _, err = sender_host.run(['socat', '-b', '262144', '-u', 'OPEN:%s' % big, 'TCP:%s:5000' % address], timeout=600)
            assert status == 0, err
            assert listener.wait(60) == 0
            elapsed = time.monotonic() - started
            e2e.assert_same_file(big, target)
            os.remove(target)
            return elapsed

        def tar_socat_many():
            target = os.path.join(baseline, 'many')
            os.makedirs(target)
            listener = receiver_host.start('tar listener', ['sh', '-c', 'socat -u TCP-LISTEN:5001,reuseaddr - | '
                                                                        'tar -x -C %s' % target])
            time.sleep(0.3)
            started = time.monotonic()
            status, _, err = sender_host.run(['sh', '-c', 'tar -c -C %s . | socat -u - TCP:%s:5001'
                                              % (many, address)], timeout=600)
            assert status == 0, err
            assert listener.wait(60) == 0
            elapsed = time.monotonic() - started
            assert e2e.tree(target) == expected_many
            shutil.rmtree(target)
            return elapsed

        results = {}
        results['socat, one file'] = socat_file()
        results['velacast-cli, one file'] = timed(lambda: velacast([big]))
        e2e.assert_same_file(big, os.path.join(inbox, 'big.bin'))
        os.remove(os.path.join(inbox, 'big.bin'))
        results['tar | socat, many files'] = tar_socat_many()
        results['velacast-cli, many files'] = timed(lambda: velacast([many]))
        assert e2e.tree(os.path.join(inbox, 'many')) == expected_many

        mb = big_size / 1e6
        print()
        print('%-28s %10s %12s' % ('', 'seconds', 'rate'))
        for name, seconds in results.items():
            rate = ('%.0f MB/s' % (mb / seconds)) if 'one file' in name else ('%.0f files/s' % (arguments.files / seconds))
            print('%-28s %10.2f %12s' % (name, seconds, rate))
        print()
        print('one file (%d MiB):  velacast-cli %.0f MB/s, socat %.0f MB/s, ratio %.2f' % (
            arguments.big_mib, mb / results['velacast-cli, one file'], mb / results['socat, one file'],
            results['socat, one file'] / results['velacast-cli, one file']))
        print('%d files of 4 KiB:  velacast-cli %.0f files/s, tar | socat %.0f files/s, ratio %.2f' % (
            arguments.files, arguments.files / results['velacast-cli, many files'],
            arguments.files / results['tar | socat, many files'],
            results['tar | socat, many files'] / results['velacast-cli, many files']))
        print('(ratio = baseline time / velacast-cli time; velacast-cli times include finding the device, joining '
              'and leaving the session)')


main()
