"""The host leaves its session while two guests send to it (three hosts of the test LAN): both senders end at once
with the reason and a failure status; once the host is back, the same sends continue from the partial files and every
byte arrives as it was sent."""
import os
import signal

import e2e
from e2e import log

CLI, _ = e2e.setup()
SIZE = 512 << 20
CHUNK = 4 << 20


def main():
    with e2e.Lan(3) as lan:
        host = lan.hosts[1]
        guests = [lan.hosts[2], lan.hosts[3]]
        inbox = os.path.join(lan.work, 'inbox')
        receiver = e2e.receive(host, 'Meeting Room', inbox)
        meter = e2e.TwiceMeter(lan, host, guests[0], 'Meeting Room', inbox, size=128 << 20)
        for guest in guests:
            guest.throttle('800mbit')
        sources = [e2e.write_file(os.path.join(lan.work, 'g%d' % g.index, 'from-guest-%d.bin' % g.index), SIZE,
                                  g.index) for g in guests]

        def host_leaves():
            before = meter.start()
            senders = [e2e.send(g, 'Meeting Room', [s]) for g, s in zip(guests, sources)]
            targets = [os.path.join(inbox, os.path.basename(s)) for s in sources]
            e2e.wait_for(lambda: all(os.path.exists(t) and os.path.getsize(t) > SIZE // 8 for t in targets), 60,
                         'both files under way', poll=0.01)
            receiver.signal(signal.SIGINT)  # the host leaves its session: the guests are told
            assert receiver.wait(20) == 0, receiver.transcript()
            for sender in senders:
                assert sender.wait(30) == 1, sender.transcript()
                assert any('Meeting Room left the session' in line for line in sender.errors), sender.transcript()
                assert sender.event('done')['completed'] == 0, sender.event('done')
            held = [os.path.getsize(t) for t in targets]
            assert all(h < SIZE for h in held), held

            e2e.receive(host, 'Meeting Room', inbox)
            senders = [e2e.send(g, 'Meeting Room', [s]) for g, s in zip(guests, sources)]
            for sender in senders:
                assert sender.wait(180) == 0, sender.transcript()
            for source, target in zip(sources, targets):
                e2e.assert_same_file(source, target)
            assert sorted(os.listdir(inbox)) == sorted(os.path.basename(s) for s in sources), os.listdir(inbox)
            twice = meter.twice(before, 2 * SIZE)
            log('host left with %s of %d bytes held; about %d bytes went twice over the links (%.2f chunks of 4 MiB '
                'for two interruptions)' % (held, SIZE, twice, twice / CHUNK))
            assert twice < SIZE // 4, 'a transfer started over'

        e2e.run_cases([('host leaves while two guests send', host_leaves)])


main()
