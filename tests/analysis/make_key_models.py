"""Writes tiny stand-ins for the key model into the folder given as the only argument.

Every model takes float32 "waveform" of shape [1, N]. The first samples of the input become
the output, so a test chooses the class probabilities through the samples it passes in.
  slice.onnx         the first 24 samples as "key_probs"
  wrong_name.onnx    the same, but the output is named "probs"
  short_output.onnx  only the first 10 samples as "key_probs"
  double_output.onnx the first 24 samples as double-precision "key_probs"
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def model(count, output_name="key_probs", output_type=TensorProto.FLOAT):
    waveform = helper.make_tensor_value_info("waveform", TensorProto.FLOAT, [1, "samples"])
    probs = helper.make_tensor_value_info(output_name, output_type, [1, count])
    constants = [
        numpy_helper.from_array(np.array([0], dtype=np.int64), "starts"),
        numpy_helper.from_array(np.array([count], dtype=np.int64), "ends"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "axes"),
    ]
    sliced = "sliced" if output_type != TensorProto.FLOAT else output_name
    nodes = [helper.make_node("Slice", ["waveform", "starts", "ends", "axes"], [sliced])]
    if output_type != TensorProto.FLOAT:
        nodes.append(helper.make_node("Cast", [sliced], [output_name], to=output_type))
    graph = helper.make_graph(nodes, "key_stand_in", [waveform], [probs], constants)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    onnx.save(model(24), os.path.join(folder, "slice.onnx"))
    onnx.save(model(24, output_name="probs"), os.path.join(folder, "wrong_name.onnx"))
    onnx.save(model(10), os.path.join(folder, "short_output.onnx"))
    onnx.save(model(24, output_type=TensorProto.DOUBLE), os.path.join(folder, "double_output.onnx"))


if __name__ == "__main__":
    main()
