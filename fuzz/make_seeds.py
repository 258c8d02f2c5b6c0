#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets (run from the repository root).

The seeds are committed; this script documents where they come from and rebuilds them."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    out = cid + struct.pack('<I', size) + body
    if len(body) % 2:
        out += b'\0'
    return out


def riff(*chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def fmt(tag, ch, rate, bits):
    align = ch * (bits // 8)
    return struct.pack('<HHIIHH', tag, ch, rate, rate * align, align, bits)


def fmt_ext(sub, ch, rate, bits, size=40):
    base = fmt(0xFFFE, ch, rate, bits) + struct.pack('<HHI', 22, bits, 3)
    guid = struct.pack('<H', sub) + b'\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
    return (base + guid)[:size]


def wav_seeds():
    s16 = struct.pack('<6h', 0, 32767, -32768, 1, -1, 12345)
    s24 = bytes([0, 0, 0x80, 0xff, 0xff, 0x7f, 1, 0, 0, 0xff, 0xff, 0xff])
    s32 = struct.pack('<4i', 0, 2**31 - 1, -2**31, 7)
    f32 = struct.pack('<4f', 0.0, 1.5, -1.0, float('nan'))
    f64 = struct.pack('<4d', 0.0, 1.5, float('-inf'), 1e-300)
    return {
        'pcm16_stereo': riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', s16)),
        'pcm16_mono': riff(chunk(b'fmt ', fmt(1, 1, 8000, 16)), chunk(b'data', s16)),
        'pcm16_three_channels': riff(chunk(b'fmt ', fmt(1, 3, 48000, 16)), chunk(b'data', s16)),
        'pcm24_stereo': riff(chunk(b'fmt ', fmt(1, 2, 48000, 24)), chunk(b'data', s24)),
        'pcm32_stereo': riff(chunk(b'fmt ', fmt(1, 2, 96000, 32)), chunk(b'data', s32)),
        'float32_stereo': riff(chunk(b'fmt ', fmt(3, 2, 44100, 32)), chunk(b'data', f32)),
        'float64_mono': riff(chunk(b'fmt ', fmt(3, 1, 44100, 64)), chunk(b'data', f64)),
        'extensible_pcm24': riff(chunk(b'fmt ', fmt_ext(1, 2, 44100, 24)), chunk(b'data', s24)),
        'extensible_float32': riff(chunk(b'fmt ', fmt_ext(3, 2, 44100, 32)), chunk(b'data', f32)),
        'extensible_short_fmt': riff(chunk(b'fmt ', fmt_ext(1, 2, 44100, 24, 24)),
                                     chunk(b'data', s24)),
        'empty_data': riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', b'')),
        'data_before_fmt': riff(chunk(b'data', s16), chunk(b'fmt ', fmt(1, 2, 44100, 16))),
        'two_data_chunks': riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', s16[:4]),
                                chunk(b'data', s16)),
        'odd_list_chunk': riff(chunk(b'LIST', b'abcde'), chunk(b'fmt ', fmt(1, 2, 44100, 16)),
                               chunk(b'data', s16)),
        'data_size_max': riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)),
                              chunk(b'data', s16, 0xFFFFFFFF)),
        'data_seven_bytes': riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', s16[:7])),
        'fmt_14_bytes': riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)[:14]), chunk(b'data', s16)),
        'zero_channels': riff(chunk(b'fmt ', fmt(1, 0, 44100, 16)), chunk(b'data', s16)),
        'zero_rate': riff(chunk(b'fmt ', fmt(1, 2, 0, 16)), chunk(b'data', s16)),
        'four_bits': riff(chunk(b'fmt ', fmt(1, 2, 44100, 4)), chunk(b'data', s16)),
        'pcm8': riff(chunk(b'fmt ', fmt(1, 2, 44100, 8)), chunk(b'data', s16)),
        'pcm8_empty': riff(chunk(b'fmt ', fmt(1, 2, 44100, 8)), chunk(b'data', b'')),
        'rifx': b'RIFX' + riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', s16))[4:],
        'short_43': riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', b''))[:43],
    }


def request_seeds():
    wav = riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', b''))
    return {
        'health': b'GET /health HTTP/1.1\r\nHost: 127.0.0.1:8766\r\n\r\n',
        'health_query': b'GET /health?x=%41%zz&y HTTP/1.1\r\nHost: a\r\n\r\n',
        'preflight': (b'OPTIONS /master HTTP/1.1\r\nHost: a\r\nOrigin: http://127.0.0.1:4176\r\n'
                      b'Access-Control-Request-Method: POST\r\n\r\n'),
        'master': (b'POST /master?preset=Str%C3%A9am&preset=loud HTTP/1.1\r\nHost: a\r\n'
                   b'Origin: http://localhost:4176\r\nContent-Type: audio/wav\r\n'
                   b'Content-Length: 44\r\n\r\n' + wav),
        'master_chunked': (b'POST /master HTTP/1.1\r\nHost: a\r\n'
                           b'Transfer-Encoding: chunked\r\n\r\n'),
        'master_huge': b'POST /master HTTP/1.1\r\nContent-Length: 1200000001\r\n\r\n',
        'quit_foreign': (b'POST /quit HTTP/1.1\r\nOrigin: https://example.com\r\n'
                         b'Content-Length: 0\r\n\r\n'),
        'encoded_path': b'GET /%68ealth%2F HTTP/1.1\r\nOrigin:\r\n\r\n',
        'http10_panel': b'GET /panel HTTP/1.0\r\n\r\n',
        'lower_method': b'get /health HTTP/1.1\r\n\r\n',
        'garbage': b'\x00\xff GET / HTTP/9.9\r\n\r\n',
    }


# The request target reads the remote address from the first line of its input.
REMOTES = [b'127.0.0.1:50000', b'[::1]:50000', b'127.0.0.2:1', b'[::ffff:127.0.0.1]:8',
           b'10.0.0.1:80', b'[fe80::1%eth0]:9', b'localhost:80', b'[::ffff:7f00:1]:1']


def with_remotes(seeds):
    out = {}
    for i, (name, data) in enumerate(sorted(seeds.items())):
        out[name] = REMOTES[i % len(REMOTES)] + b'\n' + data
    for i, remote in enumerate(REMOTES):
        out['remote_%d' % i] = remote + b'\nGET /health HTTP/1.1\r\n\r\n'
    return out


def write(target, seeds):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('wav_reader', wav_seeds())
    write('request_front', with_remotes(request_seeds()))
