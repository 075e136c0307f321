#!/usr/bin/python3
"""Two computers meet in one session: two instances of the real velacast program, each in its own host of a private
test LAN with its own device name, HOME and X display, driven through the accessibility tree and the mouse.

    tst_home.py PATH/TO/velacast

B's network footer and diagnostics sheet show its address; B's home screen lists A by name; clicking A opens B's session screen with A among its participants; A's home screen
enters the session by itself and lists B; B's receive-only toggle shows B's badge on A; B leaving returns B home
and A loses B; A leaving ends the session for B. Prints the time from B's click to B showing on A (a measurement,
not a check). Exits 77 (skipped) where it cannot run, with the reason.

Each instance is run by an agent inside its host (lanagent.py), which holds that host's accessibility
connection and answers the commands of the driver, one JSON object per line.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lanagent import run_pair, standby_sessions  # noqa: E402
from velacastui import wait_for  # noqa: E402


# --- The driver, outside the LAN.

def participants(count):
    return {'inside': f'Participants ({count})', 'insideRole': 'list'}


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
    return run_pair('home', lambda a, b, work: scenario(a, b))


if __name__ == '__main__':
    sys.exit(main())
