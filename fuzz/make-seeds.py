#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ (run from anywhere).

Each seed is laid out the way its target reads the input (see FuzzSupport.h: a text is one length
byte, or 255 and two more bytes, followed by the bytes). Seeds are named after what they hold."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCH_KEY = b"MOSSYLANTERNSDRIFTOVERQUIETHARBORSATMIDNIGHTXQ"


def text(b):
    b = b.encode("latin-1") if isinstance(b, str) else b
    if len(b) < 255:
        return bytes([len(b)]) + b
    return bytes([255]) + struct.pack("<H", len(b) - 255) + b


def long(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def b(s):
    return s.encode("latin-1") if isinstance(s, str) else s


def login(name, shown, room=5, ip="127.0.0.1"):
    return f"{name},{shown},C,TD,3,D,pic,-100,,{ip},-1,0,Linux 6.1,2-Gold,{room}"


def launcher_encode(plain):
    plain = b(plain)
    return "".join("%03d" % (c ^ LAUNCH_KEY[i % len(LAUNCH_KEY)]) for i, c in enumerate(plain))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# message: key text, then wire text or a text form.
for n, (key, rest) in enumerate([
        ("127.0.0.1", "CH5,1,34,Bob,hi there"),
        ("8.6.4.2", "CH99999999,,2,127.0.0.1,42"),
        ("10.0.0.7", "CH5,t17,14,3"),
        ("", "CH-1,2147483647,73,"),
        ("k", "CH5,,13,-2147483648"),
        ("127.0.0.1", "0A0B0C414243"),
        ("127.0.0.1", "CH5,1,0,x"), ("127.0.0.1", "CH5,x,34,y"), ("127.0.0.1", "CH+5,+01,+34,z,z")]):
    write("message", f"seed-{n}", text(key) + b(rest))

# launcher: plain and encoded launcher strings.
plain = "Ann;ann01;chat.example;5;3;TD;2;Gold"
for n, s in enumerate([plain, "#" + launcher_encode(plain), "#" + launcher_encode("#" + launcher_encode(plain)),
                       "RANDOM;RANDOM;h;1;0;;;", "Ann;ann01;\r\n chat.example;5;3;TD;2;Gold\0tail",
                       "a,b;c;d;1;2;3;4;5", "x;y;z;99999999999;1;;;", "#12", "#1234"]):
    write("launcher", f"seed-{n}", b(s))

# users: a login data string, then (op, text) steps: 0 joined, 1 left, 2 list, 3 avatar, 4 rank,
# 5 status, 6 sort, 7 remove the first user and reload inside the handler; 0x80 removes newcomers.
bob, cat = login("bob9", "Bob"), login("cat4", "*Cat")
write("users", "seed-list", text(bob) + bytes([2]) + text(bob + ";" + cat) + bytes([6]) + text("") +
      bytes([3]) + text("bob9,U,pic2") + bytes([4]) + text("Bob,7") + bytes([5]) + text("cat4,1") +
      bytes([1]) + text("bob9") + bytes([6]) + text(""))
write("users", "seed-reentry", text(cat) + bytes([0x80]) + text(bob) + bytes([0]) + text(cat) +
      bytes([7]) + text(bob + ";" + cat + ";" + login("dan", "Dan")) + bytes([6]) + text(""))
write("users", "seed-bad", text("a,b,c") + bytes([2]) + text(bob + ";x,y") + bytes([0]) + text(",,,,,,,,,,,,,,"))

# channel-config.
cfg = "t:Room^notice:Welcome to the room^a:b^c:d^f:1^f:0^f:1^f:0^t:x^f:1^n:0^t:y^p:a#b#c^k:voq^z:end"
write("channel-config", "seed-full", text("x^y") + b(cfg))
write("channel-config", "seed-short", text("") + b("only:notice^1"))

# profanity: typed lines.
for n, s in enumerate(["hello there", "you are a JERK face", "d4mn 1t", "a b c d e f", "...", "ass hat", "x" * 70]):
    write("profanity", f"seed-{n}", b(s))

# formatter: setup byte (1: the local user is "Server", 2: re-enter from the output handler), then
# steps: op with 0x80 = AddChatLine in slot op % 7, else DisplayMessage of type index op % 8
# (25 29 34 35 36 38 39 7), each followed by the text.
steps = [
    (2, "Bob,hi :) see www.example.com and mail me at bob@example.com 12:30 a:b"),
    (2, "Bob,<b>bold</b> & \"quotes\" 'single' a/b <html><script>x</script></html>"),
    (3, "Bob,Ann,hello http://h/x ftp://h/f https://h/s COLONCHAR colonchar"),
    (3, "Bob,Ann,<warn>you have been warned <i>"), (4, "Bob,waves <html>"), (1, "Bob"),
    (0, "t:Room^notice:<b>Welcome</b> to the room^a^b^1^0^1^0^x^1^0^y^p#q^voq"),
    (5, "<html><hr></html>Server notice"), (6, "plain notice OP-HIGHLIGHT-COLOR"),
    (0x82, "Connecting to chat... <html><hr></html> :smile: x :smile: y hello:"),
    (0x80, "a::b 'x' HTTP://CAPS WWW.CAPS.COM name@host.co"),
]
data = bytes([0])
for op, s in steps:
    data += bytes([op]) + text(s)
write("formatter", "seed-all-types", data)
write("formatter", "seed-server-user", bytes([1]) + bytes([3]) + text("Bob,Server,<warn>text"))
write("formatter", "seed-nested", bytes([2]) + bytes([0x81]) + text("one line"))

# connection: ops (op % 10): 0-1 raw bytes, 2-3 a text enciphered under the current key (0x10:
# switch to the key a welcome announced), 4-5 a well-formed message (type byte, form byte, sequence
# long, text), 6 read cut, 7 ticks and a timer, 8 a typed line, 9 close/new inputs/error + reconnect.
welcome = bytes([22]) + text("CH99999999,,2,127.0.0.1,7")
userlist = bytes([2]) + text("CH5,,12," + login("ann01", "Ann") + ";" + login("bob9", "Bob"))
def msg(type_, form, seq, data):
    return bytes([4, type_ - 1, form]) + long(seq) + text(data)
chat = (msg(34, 1, 0, "Bob,hi there :) www.x.com") + msg(34, 0, 1, "Bob,sequenced") +
        msg(34, 2, 5, "Bob,ack requested") + msg(9, 1, 0, login("cat4", "Cat")) +
        msg(10, 1, 0, "cat4") + msg(13, 1, 0, "0") + msg(35, 1, 0, "Bob,Ann,psst") +
        msg(6, 1, 0, "") + msg(8, 1, 0, "") + msg(66, 1, 0, ""))
write("connection", "seed-session", welcome + userlist + chat + bytes([8]) + text("hello all") +
      bytes([8]) + text("/msg Bob hi") + bytes([7]) + long(30000) + bytes([1]) + bytes([0]) + text("RESET\0"))
write("connection", "seed-cuts", bytes([6, 1]) + welcome + userlist + bytes([6, 3]) + chat + bytes([9, 0]))
write("connection", "seed-garbage", bytes([0]) + text("ZZ\0\0GG00\0") + welcome + bytes([1]) + text("A" * 300) +
      bytes([9, 1]) + text("#" + launcher_encode(plain)))

# server: ops: bit 0 picks the connection; (op >> 1) % 4: 0 raw bytes, 1 text enciphered (0x80:
# under the welcome key), 2-3 a well-formed message: type byte, form byte (seq type, 0x40: channel
# long follows), sequence long, text, cut byte.
def smsg(conn, type_, data, seq=1, form=0, cut=0):
    return bytes([(2 << 1) | conn, type_ - 1, form]) + long(seq) + text(data) + bytes([cut])
session = (smsg(0, 1, login("ann7", "Ann", 5)) + smsg(1, 1, login("bob9", "Bob", 5)) +
           smsg(0, 34, "Ann,hello room", 2) + smsg(1, 34, "Bob,hi Ann", 2, cut=7) +
           smsg(0, 15, "Ann,Bob,psst", 3) + smsg(1, 19, "bob9,1", 3) + smsg(1, 20, "bob9,0", 4) +
           smsg(0, 13, "0", 4) + smsg(0, 7, "", 5, form=2) + smsg(1, 36, "Bob,waves", 5) +
           smsg(0, 11, "", 6))
write("server", "seed-session", session)
write("server", "seed-garbage", bytes([0]) + text("GARBAGE\0\0\0") + bytes([2]) + text("CH5,1,34,x") +
      bytes([2 | 0x80]) + text("CH5,,1,") + bytes([1]) + text("RESET\0") + bytes([0]) + text("A" * 600))
write("server", "seed-resend", smsg(0, 1, login("ann7", "Ann", 9)) + smsg(0, 34, "Ann,x", 2) +
      smsg(0, 13, "-2147483648", 3) + smsg(0, 13, "2147483647", 4) + smsg(0, 13, "-1", 5) + smsg(0, 13, "", 6))
