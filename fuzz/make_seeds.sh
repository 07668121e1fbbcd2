#!/usr/bin/env bash
# Writes the seed corpora and the base clip of the fuzz targets (run once; the bytes are kept in
# the repository so that every run and every replay test starts from the same seeds).
# The regression inputs in corpus/open_io/mkv_colour_enum_*.bin and crashes/ are not made here.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
FF="ffmpeg -hide_banner -loglevel error -nostdin -y -bitexact"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
V="-f lavfi -i testsrc2=size=32x32:rate=10"
A="-f lavfi -i sine=frequency=440:sample_rate=8000"
X264="-c:v libx264 -preset ultrafast -x264-params no-info=1 -pix_fmt yuv420p -g 2"

# The base clip: 0.4 s of 32x32 H.264 and mono AC-3.
$FF $V $A -t 0.4 $X264 -c:a ac3 -b:a 32k -ac 1 "$HERE/media/base.mkv"

# Session target: cut media in several containers and codecs.
S=$HERE/corpus/open_io
$FF $V $A -t 0.4 -c:v mpeg4 -g 2 -c:a aac -b:a 16k -ac 1 "$S/mpeg4_aac.mp4"
$FF $V $A -t 0.4 -c:v mpeg2video -g 2 -c:a mp2 -b:a 32k -ac 1 "$S/mpeg2_mp2.ts"
printf '1\n00:00:00,100 --> 00:00:00,400\nHello <i>world</i>\n\n2\n00:00:00,300 --> 00:00:00,300\nzero\n' > "$TMP/s.srt"
$FF $V $A -i "$TMP/s.srt" -t 0.4 -map 0 -map 1 -map 2 -map 2 $X264 -c:a ac3 -b:a 32k -ac 1 \
  -c:s:0 ass -c:s:1 srt "$S/h264_ac3_subs.mkv"
$FF $V -t 0.3 -c:v libx265 -preset ultrafast -x265-params log-level=none:info=0 -color_trc smpte2084 \
  -color_primaries bt2020 -colorspace bt2020nc "$S/hevc_pq.mkv"
$FF $V $A -t 0.3 -c:v libvpx-vp9 -deadline realtime -c:a libopus -b:a 8k -ac 1 "$S/vp9_opus.webm"
$FF $A -t 0.3 -c:a eac3 -b:a 32k "$S/eac3.mka"

# External subtitle target: one byte of offer flags (name hint in bits 0-2, seek 8, size 16,
# second add 32, secondary 64, negative delay 128), then the file.
E=$HERE/corpus/ext_sub
$FF -i "$TMP/s.srt" "$TMP/s.ass"
$FF -i "$TMP/s.srt" "$TMP/s.vtt"
$FF -i "$TMP/s.srt" -c:s ass "$TMP/s.mkv"
printf '{1}{1}25\n{10}{20}Hello|World\n{30}{40}zero\n' > "$TMP/s.sub"
printf '<SAMI><BODY><SYNC Start=100><P>Hello<SYNC Start=400><P>&nbsp;</BODY></SAMI>\n' > "$TMP/s.smi"
seed() { { printf "\\x$1"; cat "$2"; } > "$E/$3"; }
seed 1a "$TMP/s.srt" srt_named_seek_size
seed 0b "$TMP/s.ass" ass_named_seek
seed 00 "$TMP/s.vtt" vtt_no_name_forward
seed 7d "$TMP/s.mkv" mkv_ass_twice
seed 01 "$TMP/s.sub" microdvd_empty_name
seed d7 "$TMP/s.smi" sami_secondary
seed 22 "$TMP/s.srt" srt_twice_forward
# cues that end near the largest time a SubRip file can write
printf '1\n00:00:00,100 --> 99:59:59,999\nlong\n\n2\n99:59:59,000 --> 99:59:59,999\nlast\n' > "$TMP/x.srt"
seed 1a "$TMP/x.srt" srt_extreme_times

# Configuration target: the configuration, a NUL byte, the fake backend's options.
C=$HERE/corpus/config
cfg() { printf '%s\0%s' "$1" "$2" > "$C/$3"; }
cfg '{}' '' empty
cfg '{"read_size":65536,"drop_ms":120,"clock_system":false,"force_sw":false,"video_queue":64,"sub_render":true,"accurate_seek":true,"chapters_min":2,"open_timeout_ms":0,"read_timeout_ms":0,"passthrough":"","fonts_dir":"","ca_file":"","tls_verify":true}' \
  '{"hw":"all","spdif":"all","abi":2}' defaults
cfg '{"read_size":100,"drop_ms":-5,"video_queue":1,"chapters_min":-1,"clock":"system","tls_verify":4294967296}' \
  '{"hw":"h264,hevc","hw_fail_frame":2,"abi":1}' clamps
cfg '{"passthrough":"ac3,eac3,dts,truehd","force_sw":1,"accurate_seek":false,"sub_render":0}' \
  '{"spdif":"ac3","hw":"none"}' passthrough
cfg '{"fonts_dir":"\u00e9t\u00e9/\ud83d\ude00","ca_file":"a\"b\\c\n","open_timeout_ms":2000,"read_timeout_ms":500}' \
  '{"hw":["all"],"abi":"2","hw_fail_frame":true}' strings
cfg '[1,2]' '{"hw":"av1"}' not_object
# a string longer than the setting holds, made of two-byte characters: the cut keeps whole ones
cfg "{\"fonts_dir\":\"$(printf '\303\251%.0s' $(seq 256))\",\"video_queue\":2147483647}" '' long_utf8
