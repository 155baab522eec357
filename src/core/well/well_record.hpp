// The well record in the element byte encoding: a Well and everything it owns,
// field by field in declaration order (see io/serial.hpp for the primitives).
//
//   Well:       name, head x, head y, kb, optional crs, map label -> Sidetrack,
//               optional default bore
//   Sidetrack:  name, head x, head y, kb, list of Trajectory, active (u64),
//               list of Log, list of Top, list of FluidContact, list of text
//   Trajectory: list of Node (md, x, y, z, optional tangent of three floats)
//   Log:        mnemonic, unit, origin (u32 variant), dense md, dense values, history
//   Top, FluidContact: name, md
//
// Decoding refuses, besides malformed bytes, a log whose md and values lengths
// differ, a well without the main bore "" and a bore stored under another label.
#pragma once

#include <type_traits>

#include "core/well/log.hpp"
#include "core/well/tops.hpp"
#include "core/well/trajectory.hpp"
#include "core/well/well.hpp"
#include "io/serial.hpp"

namespace revazuv::serial {

void encode_record(Encoder& e, const Node& n);
void encode_record(Encoder& e, const Trajectory& t);
void encode_record(Encoder& e, const Log& l);
void encode_record(Encoder& e, const Top& t);
void encode_record(Encoder& e, const FluidContact& c);
void encode_record(Encoder& e, const Sidetrack& s);
void encode_record(Encoder& e, const Well& w);

Node decode_record(Decoder& d, std::type_identity<Node>);
Trajectory decode_record(Decoder& d, std::type_identity<Trajectory>);
Log decode_record(Decoder& d, std::type_identity<Log>);
Top decode_record(Decoder& d, std::type_identity<Top>);
FluidContact decode_record(Decoder& d, std::type_identity<FluidContact>);
Sidetrack decode_record(Decoder& d, std::type_identity<Sidetrack>);
Well decode_record(Decoder& d, std::type_identity<Well>);

}  // namespace revazuv::serial
