#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""vantor-json --archives over the real-image set packed into one zip (deflate) and one tar: each
member's object must be, apart from its name members, vantor-json's object for the same image as
a file, and every image must come out once.

    archive_agreement.py --vantor-json PROGRAM < LIST    (image paths, one per line)
"""
import argparse
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

NAME_MEMBERS = ("file", "file_bytes", "member", "member_bytes", "member_size")


def objects(command, stdin=None):
    done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, check=False)
    if done.returncode not in (0, 1):
        sys.exit(f"{command[0]} ended with {done.returncode}")
    return [json.loads(line) for line in done.stdout.splitlines()]


def without_names(answer):
    return {key: value for key, value in answer.items() if key not in NAME_MEMBERS}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantor-json", required=True)
    arguments = parser.parse_args()
    images = [line for line in sys.stdin.read().splitlines() if line]
    as_files = {answer["file"]: without_names(answer)
                for answer in objects([arguments.vantor_json, "-"], "\n".join(images).encode())}
    differences = 0
    with tempfile.TemporaryDirectory() as folder:
        packed = os.path.join(folder, "images.zip"), os.path.join(folder, "images.tar")
        with zipfile.ZipFile(packed[0], "w", zipfile.ZIP_DEFLATED) as archive:
            for image in images:
                archive.write(image, image.lstrip("/"))
        with tarfile.open(packed[1], "w", format=tarfile.GNU_FORMAT) as archive:
            for image in images:
                archive.add(image, image.lstrip("/"), recursive=False)
        for archive in packed:
            answers = objects([arguments.vantor_json, "--archives", archive])
            members = ["/" + answer["member"][0] for answer in answers]
            if members != images:
                print(f"{os.path.basename(archive)}: members {len(members)}, images {len(images)}, not in order")
                differences += 1
            for member, answer in zip(members, answers):
                if answer.get("member_size") != os.path.getsize(member):
                    print(f"{os.path.basename(archive)}: {member}: member_size {answer.get('member_size')}")
                    differences += 1
                if without_names(answer) != as_files.get(member):
                    print(f"{os.path.basename(archive)}: {member}: the member's object differs from the file's")
                    differences += 1
            print(f"{os.path.basename(archive)}: {len(answers)} members, each object checked against the file's")
    if differences:
        sys.exit(f"archive_agreement: {differences} differences")
    print(f"archive_agreement: {len(images)} images in a zip and a tar, every member's object equals its file's")


if __name__ == "__main__":
    main()
