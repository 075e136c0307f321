"""velacast-cli to velacast-cli between two hosts of the test LAN: a folder of nested files by the receiver's name, a
file by its address and by its join link, the joins and leaves the receiver reports, and the one-line errors of bad
input."""
import os

import e2e
from e2e import log

CLI, _ = e2e.setup()


def main():
    with e2e.Lan(2) as lan:
        receiver_host, sender_host = lan.hosts[1], lan.hosts[2]
        inbox = os.path.join(lan.work, 'inbox')
        receiver = e2e.receive(receiver_host, 'Studio PC', inbox)
        link = receiver.event('ready')['link']
        source = os.path.join(lan.work, 'source')
        # A folder with nested folders, an empty file, a name with spaces and one larger file.
        for i in range(12):
            e2e.write_file(os.path.join(source, 'Photos', 'trip %d' % (i % 3), 'day%d' % (i % 2), 'img-%d.jpg' % i),
                           1000 + i * 7919, i)
        e2e.write_file(os.path.join(source, 'Photos', 'empty.txt'), 0, 99)
        e2e.write_file(os.path.join(source, 'Photos', 'video.bin'), 48 << 20, 100)
        single = e2e.write_file(os.path.join(source, 'notes.txt'), 5000, 101)

        def folder_by_name():
            status, out, err = sender_host.run([CLI, 'devices', '--wait', '2'])
            assert status == 0, err
            assert ('Studio PC\t%s\t49494\t' % receiver_host.address) in out, out
            sender = e2e.send(sender_host, 'Studio PC', [os.path.join(source, 'Photos')])
            assert sender.wait(120) == 0, sender.transcript()
            assert e2e.tree(os.path.join(inbox, 'Photos')) == e2e.tree(os.path.join(source, 'Photos')), \
                sorted(e2e.tree(inbox))
            done = sender.event('done')
            assert done == {'event': 'done', 'completed': 14, 'failed': 0, 'status': 0}, done
            # Every file reported by the receiver with the path it has there.
            e2e.wait_for(lambda: len(receiver.all_events('received')) == 14, 10, 'the receiver to report 14 files')
            for event in receiver.all_events('received'):
                assert event['path'].startswith(inbox + '/Photos/') and os.path.isfile(event['path']), event
            # The guest came and went.
            e2e.wait_for(lambda: receiver.event('left'), 10, 'the receiver to report the guest leaving')
            assert receiver.event('joined')['address'] == sender_host.address

        def file_by_address_and_by_link():
            for target, expected in ((receiver_host.address, 'notes.txt'),
                                     ('%s:49494' % receiver_host.address, 'notes (1).txt'),
                                     (link, 'notes (2).txt')):
                status, out, err = sender_host.run([CLI, 'send', '--to', target, single])
                assert status == 0, (target, out, err)
                e2e.assert_same_file(single, os.path.join(inbox, expected))
                assert 'sent  notes.txt' in out, out

        def bad_input():
            cases = [
                (['send', '--to', 'Nobody Here', single], 1, 'no device named "Nobody Here" nearby'),
                (['send', '--to', '192.168.77.99', single], 1, 'cannot reach 192.168.77.99:49494'),
                (['send', '--to', '%s:4000' % receiver_host.address, single], 1, 'cannot reach'),
                (['send', '--to', 'velacast://join?sessionId=1&code=x&host=8.8.8.8&port=1', single], 2,
                 'not an IPv4 address of a local network'),
                (['send', '--to', 'Studio PC', os.path.join(source, 'missing.bin')], 2, 'no such file or folder'),
                (['send', single], 2, 'send needs --to'),
                (['frobnicate'], 2, 'unknown command "frobnicate"'),
                (['devices', '--wait', 'soon'], 2, '--wait needs a number'),
            ]
            for argv, expected_status, expected_text in cases:
                status, out, err = sender_host.run([CLI] + argv, timeout=60)
                assert status == expected_status, (argv, status, out, err)
                assert expected_text in err, (argv, err)
                assert len(err.splitlines()) == 1 and err.startswith('velacast-cli: '), err

            # A folder its user may not read (root reads everything: the send runs as nobody).
            locked = os.path.join(lan.work, 'locked')
            os.makedirs(os.path.join(locked, 'inside'))
            os.chmod(locked, 0)
            status, out, err = sender_host.run(['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', CLI,
                                                'send', '--to', 'Studio PC', locked], timeout=60)
            os.chmod(locked, 0o755)
            assert status == 2 and err.startswith('velacast-cli: cannot read the folder ' + locked), (status, err)

        e2e.run_cases([('folder of nested files by name', folder_by_name),
                       ('file by address and by join link', file_by_address_and_by_link),
                       ('bad input', bad_input)])


main()
