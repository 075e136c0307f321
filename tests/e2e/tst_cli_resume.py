"""Interrupted sends of a 1 GiB file between two hosts of the test LAN, each finished by running the same send again
and checked byte for byte: Ctrl-C on the sender, the sender killed (SIGKILL) and the receiving program killed and
started again. Each prints how many bytes went twice over the link; the transfer must continue under the same
transfer id from the receiver's partial file, not start over."""
import os
import signal

import e2e
from e2e import log

CLI, _ = e2e.setup()
SIZE = 1 << 30
CHUNK = 4 << 20  # the receiver's write size, the largest piece an interruption may cost


def main():
    with e2e.Lan(2) as lan:
        receiver_host, sender_host = lan.hosts[1], lan.hosts[2]
        inbox = os.path.join(lan.work, 'inbox')
        state = {'receiver': e2e.receive(receiver_host, 'Vault', inbox)}
        meter = e2e.TwiceMeter(lan, receiver_host, sender_host, 'Vault', inbox)

        def interrupted_send(name, interrupt, restart_receiver=False):
            source = e2e.write_file(os.path.join(lan.work, 'source', name), SIZE, len(name))
            target = os.path.join(inbox, name)
            before = meter.start()
            first = e2e.send(sender_host, 'Vault', [source])
            # In the middle of the file: between a quarter and three quarters on the receiver's disk.
            e2e.wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > SIZE // 4, 60,
                         'a quarter of %s on the receiver' % name, poll=0.01)
            interrupt(first)
            status = first.wait(60)
            assert status != 0, 'the interrupted send reported success'
            held = os.path.getsize(target)
            assert held < SIZE, 'the file was complete before the interruption'
            first_ids = {e['id'] for e in first.all_events('transfer')}
            if restart_receiver:
                state['receiver'] = e2e.receive(receiver_host, 'Vault', inbox)

            second = e2e.send(sender_host, 'Vault', [source])
            assert second.wait(180) == 0, second.transcript()
            e2e.assert_same_file(source, target)
            assert sorted(os.listdir(inbox)).count(name) == 1 and not any(
                n.startswith(name.split('.')[0] + ' (') for n in os.listdir(inbox)), os.listdir(inbox)
            second_ids = {e['id'] for e in second.all_events('transfer')}
            assert second_ids == first_ids, 'a new transfer instead of the interrupted one: %s %s' % (first_ids,
                                                                                                   second_ids)
            twice = meter.twice(before, SIZE)
            log('%s: interrupted at %d of %d bytes; about %d bytes went twice over the link (%.2f chunks of 4 MiB)'
                % (name, held, SIZE, twice, twice / CHUNK))
            assert twice < SIZE // 4, 'the transfer started over'
            os.remove(source)
            os.remove(target)

        def ctrl_c():
            interrupted_send('ctrl-c.bin', lambda p: p.signal(signal.SIGINT))

        def sender_killed():
            interrupted_send('sender-killed.bin', lambda p: p.signal(signal.SIGKILL))

        def receiver_killed():
            def kill_receiver(first):
                state['receiver'].signal(signal.SIGKILL)
                state['receiver'].wait(10)
            interrupted_send('receiver-killed.bin', kill_receiver, restart_receiver=True)

        e2e.run_cases([('Ctrl-C, then the same send again', ctrl_c),
                       ('sender killed, then the same send again', sender_killed),
                       ('receiver killed and started again, then the same send again', receiver_killed)])


main()
