#!/usr/bin/env python3
"""Every real mail of the corpus from which Python's email package reads a text/plain body:
`korvalin demime` must write that text to corps.txt in UTF-8, and `korvalin demime --raw` the
same text in Windows-1252 where it fits (the plug-in's bytes on Linux).

Python is the reference reader: the body is get_body(preferencelist=('plain',)) of the mail
parsed with the default policy, its text get_content(). Mails are skipped where Python cannot
give a sure text: it raises, it meets bytes that are not valid in the declared charset (U+FFFD
in its result, or a base64 body it cannot decode and hands back undecoded), the text is empty
(an empty part, which we skip), or the part is named (a named part is an attachment to us, a
body to Python). Line ends are compared as LF; the line break before the next delimiter (ours
keeps it, Python drops it), trailing blanks of the whole text and a leading byte order mark
(Python keeps it in a UTF-16LE text; it is no character a reader sees) are not compared.

KNOWN lists the mails where our reading differs from Python's on purpose, with the reason.

usage: corpus_bodies.py KORVALIN CORPUS_MIME_FOLDER
"""
import email
import email.policy
import os
import subprocess
import sys
import tempfile


KNOWN = {
    # The line that lacks the boundary's final blank is body text, as the mail itself says;
    # Python takes it for a delimiter.
    "mime4j/testmsgs/weird-boundary.msg",
    # A boundary of more than 248 bytes (RFC 2046 allows 70): the unpacker keeps 248 of them, so
    # the mail is read as one part.
    "mime4j/testmsgs/very-long-boundary.msg",
    # Python does not walk a forwarded message (message/rfc822); the unpacker does, in the order
    # of the mail, so the forwarded message's text, which comes first, is the body.
    "stalwart-mail-parser/dovecot-thirdparty/008.eml",
}

BASE64_DEFECTS = ("InvalidBase64PaddingDefect", "InvalidBase64CharactersDefect", "InvalidBase64LengthDefect")


def python_body(data):
    try:
        msg = email.message_from_bytes(data, policy=email.policy.default)
        part = msg.get_body(preferencelist=("plain",))
        if part is None or part.get_filename():
            return None
        text = part.get_content()
    except Exception:  # the reference cannot read it: no sure answer
        return None
    if "\ufffd" in text or not text.strip():
        return None
    if any(type(d).__name__ in BASE64_DEFECTS for d in part.defects):
        return None
    return text


def normal(text):
    return text.replace("\r\n", "\n").replace("\r", "\n").rstrip().lstrip("\ufeff")


def ours(korvalin, path, raw):
    with tempfile.TemporaryDirectory() as d:
        args = [korvalin, "demime", path, "-d", d] + (["--raw"] if raw else [])
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        corps = os.path.join(d, "corps.txt")
        if not os.path.exists(corps):
            return None
        with open(corps, "rb") as f:
            return f.read()


def main():
    korvalin, root = sys.argv[1], sys.argv[2]
    if not os.path.isdir(root):
        # The test stage counts the skip by the text between "skipped: " and the next ": ".
        print("skipped: needs the shared corpus %s: %s not found"
              % (os.path.dirname(root), os.path.basename(root)))
        return 77
    mails = compared = known = 0
    failures = []
    for folder, _, names in sorted(os.walk(root)):
        if "/expected" in folder:
            continue
        for name in sorted(names):
            if "LICENSE" in name or "README" in name or name == "COPYING":
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            mails += 1
            # The plug-in reads a mail up to its first NUL byte, as the host hands it over.
            text = python_body(data.split(b"\0", 1)[0])
            if text is None:
                continue
            rel = os.path.relpath(path, root)
            if rel in KNOWN:
                known += 1
                continue
            compared += 1
            utf8 = ours(korvalin, path, False)
            if utf8 is None:
                failures.append((rel, "no corps.txt"))
                continue
            try:
                got = utf8.decode("utf-8")
            except UnicodeDecodeError:
                failures.append((rel, "corps.txt is not UTF-8"))
                continue
            if normal(got) != normal(text):
                failures.append((rel, "UTF-8 text differs: %r... / python %r..." % (normal(got)[:60], normal(text)[:60])))
                continue
            try:
                normal(text).encode("cp1252")
            except UnicodeEncodeError:
                continue  # holds characters Windows-1252 has not: replaced, not compared
            host = ours(korvalin, path, True)
            if host is None or normal(host.decode("cp1252", errors="replace")) != normal(text):
                failures.append((rel, "Windows-1252 text differs"))
    for rel, why in failures:
        print("corpus_bodies: %s: %s" % (rel, why))
    print("corpus_bodies: %d mails, %d with a text/plain body Python reads (and %d known to differ), "
          "%d as Python reads it" % (mails, compared, known, compared - len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
