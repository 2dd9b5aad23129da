#!/usr/bin/env python3
"""The mix renderer's peer: renders the mix the benchmark describes in JSON with one ffmpeg filter
graph (each clip cut with atrim, tempo-matched by a rate change with asetrate and aresample,
faded with volume expressions, placed with adelay, summed with amix without normalisation) to a
16-bit WAV, and prints the wall seconds. The graph leaves the equaliser out.

    ffmpeg_peer.py mix.json out.wav
"""
import json
import subprocess
import sys
import time


def clip_filter(index, clip, rate):
    r = clip["ratio"]
    length = clip["length"]
    fade_in, fade_out, floor = clip["fadeIn"], clip["fadeOut"], clip["floorDb"]
    # Gains in dB rise from the floor over the fade-in and fall back over the fade-out (mix seconds).
    gain = "1"
    if fade_out > 0:
        gain = f"if(gt(t,{length - fade_out}),pow(10,({floor}*(t-{length - fade_out})/{fade_out})/20),{gain})"
    if fade_in > 0:
        gain = f"if(lt(t,{fade_in}),pow(10,({floor}-{floor}*t/{fade_in})/20),{gain})"
    return (
        f"[{index}:a]atrim=start={clip['offset']}:duration={length * r},asetpts=PTS-STARTPTS,"
        f"asetrate={clip['sourceRate'] * r},aresample={rate},"
        f"volume='{gain}':eval=frame,adelay={int(round(clip['start'] * 1000))}:all=1[c{index}]"
    )


def main():
    mix = json.load(open(sys.argv[1]))
    rate = mix["rate"]
    clips = mix["clips"]
    inputs = []
    for clip in clips:
        inputs += ["-i", clip["path"]]
    graph = ";".join(clip_filter(i, c, rate) for i, c in enumerate(clips))
    graph += ";" + "".join(f"[c{i}]" for i in range(len(clips)))
    graph += f"amix=inputs={len(clips)}:normalize=0:duration=longest[out]"
    command = ["ffmpeg", "-v", "error", "-y"] + inputs + [
        "-filter_complex", graph, "-map", "[out]", "-ac", "2", "-c:a", "pcm_s16le", "-t", str(mix["seconds"]),
        sys.argv[2]]
    start = time.monotonic()
    subprocess.run(command, check=True)
    print(f"{time.monotonic() - start:.3f}")


if __name__ == "__main__":
    main()
