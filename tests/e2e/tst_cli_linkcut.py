"""The link between two hosts of the test LAN cut for 10 s in the middle of a 1 GiB file (the sender's port on the
bridge down, then up): the same send completes by continuing, not by starting over, every byte arrives as it was
sent, and the bytes that went twice over the link are printed."""
import os
import time

import e2e
from e2e import log

CLI, _ = e2e.setup()
SIZE = 1 << 30
CHUNK = 4 << 20


def main():
    with e2e.Lan(2) as lan:
        receiver_host, sender_host = lan.hosts[1], lan.hosts[2]
        inbox = os.path.join(lan.work, 'inbox')
        e2e.receive(receiver_host, 'Archive', inbox)
        meter = e2e.TwiceMeter(lan, receiver_host, sender_host, 'Archive', inbox)
        source = e2e.write_file(os.path.join(lan.work, 'source', 'disk-image.bin'), SIZE, 7)
        target = os.path.join(inbox, 'disk-image.bin')

        def link_cut():
            before = meter.start()
            sender = e2e.send(sender_host, 'Archive', [source])
            e2e.wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > SIZE // 3, 60,
                         'a third of the file on the receiver', poll=0.01)
            lan.bridge_port(sender_host.index, up=False)
            cut_at = os.path.getsize(target)
            time.sleep(10)
            lan.bridge_port(sender_host.index, up=True)
            log('link down for 10 s at %d bytes' % cut_at)
            assert sender.wait(240) == 0, sender.transcript()
            e2e.assert_same_file(source, target)
            assert os.listdir(inbox) == ['disk-image.bin'], os.listdir(inbox)
            ids = {e['id'] for e in sender.all_events('transfer')}
            assert len(ids) == 1, 'more than one transfer: %s' % ids
            twice = meter.twice(before, SIZE)
            log('about %d bytes went twice over the link (%.2f chunks of 4 MiB)' % (twice, twice / CHUNK))
            assert twice < SIZE // 4, 'the transfer started over'

        e2e.run_cases([('link cut for 10 s in the middle of 1 GiB', link_cut)])


main()
