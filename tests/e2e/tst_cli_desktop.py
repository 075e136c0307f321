"""velacast-cli and the desktop program (offscreen, started as a user would, each in its own host of the test LAN):
a send from the command line enters the desktop's standby session by itself and the files arrive under its save
folder; the desktop joins a session from a join link given on its command line, and from a link handed to the
running instance by a later start (as the "velacast:" URL scheme does)."""
import os
import socket

import e2e
from e2e import log

CLI, DESKTOP = e2e.setup()
if not DESKTOP or not os.access(DESKTOP, os.X_OK):
    e2e.skip('the desktop program was not given')


def start_desktop(host, *arguments):
    return host.start('desktop on h%d' % host.index, [DESKTOP] + list(arguments))


def main():
    with e2e.Lan(2) as lan:
        desktop_host, cli_host = lan.hosts[1], lan.hosts[2]
        source = os.path.join(lan.work, 'source')
        for i in range(6):
            e2e.write_file(os.path.join(source, 'Report', 'part %d' % (i % 2), 'page-%d.pdf' % i), 3000 + 1000 * i, i)
        e2e.write_file(os.path.join(source, 'Report', 'scan.tiff'), 20 << 20, 50)
        # The desktop's save folder: the downloads folder of its user.
        save_folder = os.path.join(desktop_host.home, 'home', 'Downloads', 'VelaCast')

        def cli_to_desktop():
            desktop = start_desktop(desktop_host)
            # The desktop advertises under the computer's name once its first frame is shown.
            name = socket.gethostname()
            e2e.wait_for(lambda: ('\t%s\t' % desktop_host.address) in cli_host.run([CLI, 'devices', '--wait', '1'])[1],
                         30, 'the desktop program on the LAN', poll=0.2)
            sender = e2e.send(cli_host, name, [os.path.join(source, 'Report')])
            assert sender.wait(120) == 0, sender.transcript() + '\n' + desktop.transcript()
            assert e2e.tree(os.path.join(save_folder, 'Report')) == e2e.tree(os.path.join(source, 'Report'))
            assert any('[DIRECT_RECEIVER] Listening' in line for line in desktop.lines), desktop.transcript()
            desktop.stop()

        def desktop_joins_links():
            inbox = os.path.join(lan.work, 'cli-inbox')
            receiver = e2e.receive(cli_host, 'Command Line Inbox', inbox)
            link = receiver.event('ready')['link']
            # On the command line of a first start.
            desktop = start_desktop(desktop_host, link)
            joined = receiver.wait_event('joined', 30)
            assert joined['address'] == desktop_host.address, joined
            assert any('[ShareIntent] joining the session of the link' in line for line in desktop.lines)
            desktop.stop()
            receiver.wait_event('left', 30)
            receiver.stop()

            # Handed to the running instance by a later start, as the URL scheme handler does.
            receiver = e2e.receive(cli_host, 'Command Line Inbox', inbox)
            link = receiver.event('ready')['link']
            desktop = start_desktop(desktop_host)
            e2e.wait_for(lambda: os.path.exists(os.path.join(desktop_host.home, 'runtime', 'velacast.sock')), 30,
                         'the running desktop program to serve its instance socket')
            status, out, err = desktop_host.run([DESKTOP, link], timeout=30)
            assert status == 0, (status, out, err)
            assert 'handed 0 file(s) and a join link to the running instance' in out, out
            joined = receiver.wait_event('joined', 30)
            assert joined['address'] == desktop_host.address, joined

            # A link that is not a usable join link is not followed.
            status, out, _ = desktop_host.run([DESKTOP, 'velacast://join?sessionId=x&code=y&host=8.8.8.8&port=1'],
                                              timeout=30)
            assert status == 0, out
            e2e.wait_for(lambda: any('join link not used' in line for line in desktop.lines), 10,
                         'the desktop to refuse the link')

        e2e.run_cases([('CLI send to the desktop program', cli_to_desktop),
                       ('desktop joins from a join link', desktop_joins_links)])


main()
