#!/usr/bin/env python3
"""Checks that the core's folders form floors: a file includes only headers of its own folder or of a folder on a
lower floor, so no two folders can include each other, directly or round a loop. The application and the host
programs sit above every core folder, and the core never includes them.

Usage: include_floors.py SOURCE_ROOT   (prints every offending include and exits 1, or prints the floors and exits 0)
"""
import pathlib
import re
import sys

# Lowest floor first. A folder may include its own headers and those of any folder on a lower floor.
FLOORS = [
    ["model", "platform", "async"],
    ["protocol"],
    ["http", "messaging", "files"],
    ["presence", "transfer"],
    ["hub", "transfer/send", "transfer/receive"],
    ["screenshare"],
    ["session"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main() -> int:
    root = pathlib.Path(sys.argv[1]) / "src" / "core"
    floor_of = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.parent.relative_to(root).as_posix()
        if folder not in floor_of:
            problems.append(f"{path.relative_to(root)}: folder '{folder}' is on no floor")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target_folder = target.rsplit("/", 1)[0] if "/" in target else ""
            if target_folder == folder:
                continue
            if target_folder not in floor_of:
                if not (root / target).exists() and "/" not in target:
                    continue  # a generated file next to the source, e.g. a .moc
                problems.append(f"{path.relative_to(root)}: includes '{target}' from outside the core's floors")
            elif floor_of[target_folder] >= floor_of[folder]:
                problems.append(
                    f"{path.relative_to(root)}: '{folder}' (floor {floor_of[folder]}) includes '{target}' "
                    f"(floor {floor_of[target_folder]})")
    if problems:
        print("\n".join(problems))
        return 1
    for level, folders in enumerate(FLOORS):
        print(f"floor {level}: {' '.join(folders)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
