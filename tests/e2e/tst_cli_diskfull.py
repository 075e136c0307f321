"""The receiver's disk fills up during a send (its folder on a 64 MiB file system): the sender ends with a clear
error for the file that did not fit and a failure status, nothing of that file is reported complete on either side,
and the file that fitted arrives byte for byte."""
import os

import e2e
from e2e import log

CLI, _ = e2e.setup()


def main():
    with e2e.Lan(2) as lan:
        receiver_host, sender_host = lan.hosts[1], lan.hosts[2]
        inbox = lan.tmpfs('64m')
        receiver = e2e.receive(receiver_host, 'Small Disk', inbox)
        small = e2e.write_file(os.path.join(lan.work, 'source', 'a-small.bin'), 16 << 20, 1)
        large = e2e.write_file(os.path.join(lan.work, 'source', 'b-large.bin'), 100 << 20, 2)

        def disk_full():
            sender = e2e.send(sender_host, 'Small Disk', [small, large])
            status = sender.wait(120)
            log('sender said: ' + ' | '.join(sender.errors))
            assert status == 1, sender.transcript()
            e2e.assert_same_file(small, os.path.join(inbox, 'a-small.bin'))
            failed = [e for e in sender.all_events('transfer') if e['file'] == 'b-large.bin'][-1]
            assert failed['status'] == 'failed', failed
            assert any(line.startswith('velacast-cli: b-large.bin: the receiving device has no disk space left')
                       for line in sender.errors), sender.errors
            assert sender.event('done') == {'event': 'done', 'completed': 1, 'failed': 1, 'status': 1}
            assert not sender.event('transfer', file='b-large.bin', status='completed')
            e2e.wait_for(lambda: receiver.event('failed', file='b-large.bin'), 10, 'the receiver to report it')
            assert not receiver.event('received', file='b-large.bin'), receiver.transcript()
            assert receiver.event('received', file='a-small.bin')

        e2e.run_cases([('disk fills up on the receiver', disk_full)])


main()
