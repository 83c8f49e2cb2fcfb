#!/usr/bin/env python3
"""Draws the application's icons and pictures.

Writes every SVG icon into the assets folder, and the SVG source of every PNG
picture into sources/ with sources/pngs.txt listing "<source> <png> <width>
<height>". The PNGs are those sources rendered with QSvgRenderer onto a
transparent ARGB image of that pixel size (twice the largest size a screen
shows them at), saved as PNG.

Usage: python3 make_assets.py   (from anywhere; paths are relative to this file)
"""
import math, os

SRC = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(SRC)

W = '#FFFFFF'
LINE = f'fill="none" stroke="{W}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'

def svg(body, w=24, h=24):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n{body}\n</svg>\n')

def put(base, rel, text):
    path = os.path.join(base, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)

def gear(cx, cy, r_out, r_in, teeth):
    pts = []
    n = teeth * 4
    for i in range(n):
        a = 2 * math.pi * i / n - math.pi / 2
        r = r_out if (i % 4) in (0, 1) else r_in
        # shift so teeth are centred
        a += math.pi / n
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return 'M' + ' L'.join(f'{x:.2f} {y:.2f}' for x, y in pts) + ' Z'

def magnifier(extra, colour=W):
    st = f'fill="none" stroke="{colour}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'
    return svg(f'<g {st}>\n  <circle cx="10.5" cy="10.5" r="6.5"/>\n  <line x1="15.3" y1="15.3" x2="20.5" y2="20.5"/>\n{extra}\n</g>')

icons = {
    # 13 x 19: shown at that size beside the logo; APPBar's back button shows it at 24 x 24.
    'svg/common/ic_back.svg': svg(
        f'<polyline points="10.5,2 2.5,9.5 10.5,17" fill="none" stroke="{W}" stroke-width="2.5" '
        'stroke-linecap="round" stroke-linejoin="round"/>', 13, 19),
    'svg/common/ic_arrow_downward.svg': svg(f'<polyline points="6,9 12,15 18,9" {LINE}/>'),
    'svg/setting/ic_setting.svg': svg(
        f'<g {LINE}>\n  <path d="{gear(12, 12, 10, 7.6, 8)}"/>\n  <circle cx="12" cy="12" r="3.2"/>\n</g>'),
    'svg/common/ic_camera.svg': svg(
        f'<g {LINE}>\n  <path d="M4 7 H7.5 L9.2 4.5 H14.8 L16.5 7 H20 A2 2 0 0 1 22 9 V18 A2 2 0 0 1 20 20 H4 '
        'A2 2 0 0 1 2 18 V9 A2 2 0 0 1 4 7 Z"/>\n  <circle cx="12" cy="13.2" r="3.8"/>\n</g>'),
    'svg/common/ic_record.svg': svg(
        f'<g {LINE}>\n  <rect x="2" y="6" width="13.5" height="12" rx="2"/>\n'
        '  <path d="M15.5 10.5 L21.5 7 V17 L15.5 13.5"/>\n</g>'),
    # Three sliders with their knobs: the capture screen's camera controls button.
    'svg/common/ic_controls.svg': svg(
        f'<g {LINE}>\n  <line x1="4" y1="6" x2="20" y2="6"/>\n  <line x1="4" y1="12" x2="20" y2="12"/>\n'
        '  <line x1="4" y1="18" x2="20" y2="18"/>\n</g>\n'
        f'<g fill="#000000" stroke="{W}" stroke-width="2">\n  <circle cx="9" cy="6" r="2.4"/>\n'
        '  <circle cx="15.5" cy="12" r="2.4"/>\n  <circle cx="7" cy="18" r="2.4"/>\n</g>'),
    # A microphone on its stand: the settings "Record sound" row.
    'svg/setting/ic_microphone.svg': svg(
        f'<g {LINE}>\n  <rect x="9" y="2.5" width="6" height="11" rx="3"/>\n'
        '  <path d="M5.5 11 A6.5 6.5 0 0 0 18.5 11"/>\n  <line x1="12" y1="17.5" x2="12" y2="21"/>\n'
        '  <line x1="8.5" y1="21" x2="15.5" y2="21"/>\n</g>'),
    # A four-pointed sparkle: the settings "Recording quality" row.
    'svg/setting/ic_quality.svg': svg(
        f'<path d="M12 3 L14 10 L21 12 L14 14 L12 21 L10 14 L3 12 L10 10 Z" {LINE}/>'),
    'svg/common/ic_delete.svg': svg(
        f'<g {LINE}>\n  <line x1="3.5" y1="6" x2="20.5" y2="6"/>\n  <path d="M9 6 V3.5 H15 V6"/>\n'
        '  <path d="M5.5 6 L6.6 20.2 A1.5 1.5 0 0 0 8.1 21.5 H15.9 A1.5 1.5 0 0 0 17.4 20.2 L18.5 6"/>\n'
        '  <line x1="10" y1="10.5" x2="10" y2="17"/>\n  <line x1="14" y1="10.5" x2="14" y2="17"/>\n</g>'),
    'svg/common/ic_share.svg': svg(
        f'<g {LINE}>\n  <circle cx="18" cy="5" r="2.6"/>\n  <circle cx="6" cy="12" r="2.6"/>\n'
        '  <circle cx="18" cy="19" r="2.6"/>\n  <line x1="8.3" y1="10.7" x2="15.7" y2="6.3"/>\n'
        '  <line x1="8.3" y1="13.3" x2="15.7" y2="17.7"/>\n</g>'),
    'svg/common/ic_file_path.svg': svg(
        f'<g {LINE}>\n  <path d="M3 6.5 A1.5 1.5 0 0 1 4.5 5 H9.5 L11.5 7.5 H19.5 A1.5 1.5 0 0 1 21 9 V18 '
        'A1.5 1.5 0 0 1 19.5 19.5 H4.5 A1.5 1.5 0 0 1 3 18 Z"/>\n  <line x1="3" y1="10.5" x2="21" y2="10.5"/>\n</g>'),
    # Not named by a screen: the album header's "open the album folder" (an open folder).
    'svg/common/ic_folder_open.svg': svg(
        f'<g {LINE}>\n  <path d="M3 18 V6.5 A1.5 1.5 0 0 1 4.5 5 H9.5 L11.5 7.5 H17.5 A1.5 1.5 0 0 1 19 9 V10.5"/>\n'
        '  <path d="M3 18 L6 11.5 A1.5 1.5 0 0 1 7.4 10.5 H21 L17.8 18.4 A1.5 1.5 0 0 1 16.4 19.5 H4.4 '
        'A1.4 1.4 0 0 1 3 18 Z"/>\n</g>'),
    # Marks drawn over thumbnails: a translucent dark disc keeps them readable on light pictures.
    'svg/common/ic_video.svg': svg(
        '<circle cx="12" cy="12" r="11" fill="#000000" fill-opacity="0.45" stroke="#FFFFFF" '
        'stroke-width="1.5"/>\n<path d="M9.6 7.6 L16.6 12 L9.6 16.4 Z" fill="#FFFFFF" stroke="#FFFFFF" '
        'stroke-width="1.2" stroke-linejoin="round"/>'),
    'svg/common/ic_media_selected.svg': svg(
        '<circle cx="12" cy="12" r="11" fill="#E98614" stroke="#FFFFFF" stroke-width="1.5"/>\n'
        '<polyline points="6.8,12.3 10.4,15.8 17.2,8.6" fill="none" stroke="#FFFFFF" stroke-width="2.2" '
        'stroke-linecap="round" stroke-linejoin="round"/>'),
    # Not named by a screen: the picture shown when a photo cannot be decoded.
    'svg/common/ic_image.svg': svg(
        f'<g {LINE}>\n  <rect x="3" y="4" width="18" height="16" rx="2"/>\n  <circle cx="8.5" cy="9.5" r="1.8"/>\n'
        '  <polyline points="3.5,18 9.5,12.5 13.5,16 16,13.5 20.5,18"/>\n</g>'),
    # 31 x 63: the viewer's tall side arrows.
    'svg/album/ic_previous.svg': svg(
        f'<polyline points="23,6 8,31.5 23,57" fill="none" stroke="{W}" stroke-width="3" '
        'stroke-linecap="round" stroke-linejoin="round"/>', 31, 63),
    'svg/album/ic_next.svg': svg(
        f'<polyline points="8,6 23,31.5 8,57" fill="none" stroke="{W}" stroke-width="3" '
        'stroke-linecap="round" stroke-linejoin="round"/>', 31, 63),
    'svg/album/ic_rotation.svg': svg(
        f'<g {LINE}>\n  <path d="M19.5 13 A7.5 7.5 0 1 1 16.8 6.3"/>\n  <polyline points="17.5,2.5 17.5,7 13,7"/>\n</g>'),
    'svg/album/ic_zoom_in.svg': magnifier('  <line x1="7.5" y1="10.5" x2="13.5" y2="10.5"/>\n'
                                          '  <line x1="10.5" y1="7.5" x2="10.5" y2="13.5"/>'),
    'svg/album/ic_zoom_in_dis.svg': magnifier('  <line x1="7.5" y1="10.5" x2="13.5" y2="10.5"/>\n'
                                              '  <line x1="10.5" y1="7.5" x2="10.5" y2="13.5"/>', '#5E5E5E'),
    'svg/album/ic_zoom_out.svg': magnifier('  <line x1="7.5" y1="10.5" x2="13.5" y2="10.5"/>'),
    'svg/album/ic_zoom_out_dis.svg': magnifier('  <line x1="7.5" y1="10.5" x2="13.5" y2="10.5"/>', '#5E5E5E'),
    'svg/album/ic_origin_scale.svg': svg(
        f'<g {LINE}>\n  <rect x="2.5" y="4.5" width="19" height="15" rx="2"/>\n'
        '  <polyline points="6.8,10 8.5,8.8 8.5,15.5"/>\n  <polyline points="15.3,10 17,8.8 17,15.5"/>\n</g>\n'
        f'<circle cx="12.75" cy="10.4" r="1.1" fill="{W}"/>\n<circle cx="12.75" cy="14.2" r="1.1" fill="{W}"/>'),
    'svg/album/ic_fullscreen.svg': svg(
        f'<g {LINE}>\n  <polyline points="3.5,9 3.5,3.5 9,3.5"/>\n  <polyline points="15,3.5 20.5,3.5 20.5,9"/>\n'
        '  <polyline points="20.5,15 20.5,20.5 15,20.5"/>\n  <polyline points="9,20.5 3.5,20.5 3.5,15"/>\n</g>'),
    # Not named by a screen: the viewer's floating exit-full-screen button.
    'svg/album/ic_exit_fullscreen.svg': svg(
        f'<g {LINE}>\n  <polyline points="3.5,9 9,9 9,3.5"/>\n  <polyline points="15,3.5 15,9 20.5,9"/>\n'
        '  <polyline points="20.5,15 15,15 15,20.5"/>\n  <polyline points="9,20.5 9,15 3.5,15"/>\n</g>'),
    'svg/album/ic_play.svg': svg(
        f'<path d="M7 4.5 L19.5 12 L7 19.5 Z" fill="{W}" stroke="{W}" stroke-width="2" stroke-linejoin="round"/>'),
    'svg/album/ic_pause.svg': svg(
        f'<rect x="5.5" y="4" width="4.5" height="16" rx="1.2" fill="{W}"/>\n'
        f'<rect x="14" y="4" width="4.5" height="16" rx="1.2" fill="{W}"/>'),
}

ORANGE = '#E98614'

def stopwatch(inner, colour=W):
    st = f'fill="none" stroke="{colour}" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"'
    return svg(f'<g {st}>\n  <circle cx="36" cy="40" r="26"/>\n  <line x1="29" y1="6" x2="43" y2="6"/>\n'
               f'  <line x1="36" y1="6" x2="36" y2="14"/>\n  <line x1="58" y1="16" x2="62" y2="20"/>\n</g>\n{inner}',
               72, 72)

def number(text, size):
    return (f'<text x="36" y="{40 + size * 0.36:.1f}" font-family="DejaVu Sans" font-weight="bold" '
            f'font-size="{size}" fill="{W}" text-anchor="middle">{text}</text>')

pngs = {
    # name: (svg source, pixel width, pixel height)
    'png/common/ic_kestrel_logo.png': (svg(
        f'<rect x="4" y="4" width="120" height="120" rx="30" fill="{ORANGE}"/>\n'
        f'<circle cx="64" cy="66" r="33" fill="none" stroke="{W}" stroke-width="11"/>\n'
        f'<circle cx="64" cy="66" r="12" fill="{W}"/>\n<circle cx="99" cy="29" r="7.5" fill="{W}"/>', 128, 128), 128, 128),
    'png/common/ic_device.png': (svg(
        f'<g fill="none" stroke="{W}" stroke-width="5" stroke-linecap="round" stroke-linejoin="round">\n'
        '  <circle cx="48" cy="40" r="28"/>\n  <circle cx="48" cy="40" r="11"/>\n'
        '  <path d="M36 67 L30 84 H66 L60 67"/>\n</g>\n'
        f'<circle cx="48" cy="40" r="4" fill="{W}"/>\n<circle cx="66" cy="22" r="3" fill="{ORANGE}"/>', 96, 96), 96, 96),
    'png/common/ic_offline.png': (svg(
        '<g fill="none" stroke="#6E6E6E" stroke-width="9" stroke-linecap="round" stroke-linejoin="round">\n'
        '  <circle cx="187" cy="128" r="86"/>\n  <circle cx="187" cy="128" r="34"/>\n'
        '  <path d="M150 212 L130 270 H244 L224 212"/>\n</g>\n'
        '<circle cx="187" cy="128" r="12" fill="#6E6E6E"/>\n'
        '<line x1="86" y1="36" x2="288" y2="238" stroke="#000000" stroke-width="26" stroke-linecap="round"/>\n'
        '<line x1="86" y1="36" x2="288" y2="238" stroke="#9A9A9A" stroke-width="10" stroke-linecap="round"/>',
        374, 300), 374, 300),
    'png/common/ic_delay_close.png': (stopwatch(
        f'<line x1="20" y1="24" x2="52" y2="56" stroke="{W}" stroke-width="4" stroke-linecap="round"/>'), 72, 72),
    'png/common/ic_delay_2s.png': (stopwatch(number('2', 30)), 72, 72),
    'png/common/ic_delay_5s.png': (stopwatch(number('5', 30)), 72, 72),
    'png/common/ic_delay_10s.png': (stopwatch(number('10', 25)), 72, 72),
    'png/common/ic_cancel_sel.png': (svg(
        f'<g fill="none" stroke="{W}" stroke-width="3.5" stroke-linecap="round">\n  <circle cx="24" cy="24" r="20"/>\n'
        '  <line x1="16.5" y1="16.5" x2="31.5" y2="31.5"/>\n  <line x1="31.5" y1="16.5" x2="16.5" y2="31.5"/>\n</g>',
        48, 48), 48, 48),
}

for rel, text in icons.items():
    put(ROOT, rel, text)
with open(os.path.join(SRC, 'pngs.txt'), 'w') as listing:
    for rel, (text, w, h) in pngs.items():
        src = rel[:-4] + '.svg'
        put(SRC, src, text)
        listing.write(f'{src} {rel} {w} {h}\n')
print(len(icons), 'icons,', len(pngs), 'pictures')

