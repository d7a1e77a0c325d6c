.PS
# The DAC, the sample clock, the filter and the supply of docs/hardware.md, as one
# schematic: circuit_macros (Debian circuit-macros) drawn by dpic into SVG, then PNG
# (tools/schematics). Pin numbers are the parts' own: 74HCT541 (DIP-20), 74HC4060
# (DIP-16), MCP6002 (DIP-8), 78L05 (TO-92), DB-25. Texts are quoted for m4, which would
# otherwise take a word such as ground for its macro.
cct_init
maxpswid = 20
maxpsht = 20
define(`dimen_',0.5)
pitch = 0.55

# ---- J1, the printer port's connector: pins 2..9 the data, 10 ACK, 11 BUSY, 18..25 ground
J1: box wid 0.7 ht 8*pitch+2.4 with .nw at (0,0)
`"J1" "DB-25 male," "to the PC"' at J1.n + (0,0.4)

# ---- U1, the buffer: the port's data in, the clean 5 V out
U1: box wid 1.1 ht 8*pitch+0.5 with .nw at J1.ne + (1.2,0)
`"U1" "74HCT541"' at U1.c
`"VCC 20"' at U1.n below
`"+5V"' at U1.n + (0,0.12)
for k = 0 to 7 do {
  y = U1.n.y - 0.45 - k*pitch
  # the port's Dk on pin 2+k, into Ak on pin 2+k
  line from (J1.e.x, y) to (U1.w.x, y)
  sprintf("%g", 2+k) at (J1.e.x - 0.12, y)
  sprintf("D%g", k) at (J1.e.x + 0.25, y) above
  sprintf("%g", 2+k) at (U1.w.x + 0.12, y)
  # Yk on pin 18-k, a 2R rung of the ladder
  sprintf("%g", 18-k) at (U1.e.x - 0.14, y)
  line from (U1.e.x, y) right 0.25
  resistor(right_ 0.75); llabel(,20k,)
  N[k]: dot
}
# OE1 (1) and OE2 (19), and GND (10), to ground
`"1  19  10"' at U1.s + (0,0.12)
line from U1.s down 0.2
ground(,T)
`"OE1, OE2, GND"' ljust at U1.s + (0.1,-0.12)

# ---- the R-2R ladder: 10k between the rungs, 20k from D0's end to ground
for k = 0 to 6 do {
  resistor(from N[k] to N[k+1])
  `"10k"' ljust at 0.5 between N[k] and N[k+1] + (0.1,0)
}
line from N[0] up 0.3 then right 0.6
resistor(down_ 0.55); llabel(,20k,); ground(,T)

# ---- the filter: U2A, a unity-gain Sallen-Key low-pass (Butterworth, 10.2 kHz);
# the ladder's own 10 kohm is its R1
line from N[7] right 0.35
A: dot
`"VDAC"' at A + (0.1,-0.1) below
# (from A again: a text placed with at moves Here to itself)
resistor(right_ 0.8 from A); llabel(,R2 10k,)
B: dot
line right 0.3
U2A: opamp with .In2 at Here
`"3"' at U2A.In2 + (0.12,-0.1)
`"2"' at U2A.In1 + (0.12,0.1)
`"1"' at U2A.Out + (-0.08,0.12)
`"U2A, MCP6002"' at (U2A.c.x + 0.1, U2A.s.y - 0.15)
capacitor(down_ 0.85 from B); rlabel(,`C2 1n + 100p',)
ground(,T)
# its - input to its output: a follower's feedback
F: (U2A.Out.x + 0.2, U2A.Out.y)
line from U2A.In1 left 0.15 then up 0.35 then to (F.x, U2A.In1.y + 0.35) then to F
# C1 from the ladder's node to the output
line from A up 1.0 then right 0.7
capacitor(right_ 0.6); llabel(,C1,); rlabel(,2.2n,)
line to (F.x + 0.25, Here.y) then to (F.x + 0.25, F.y)
line from U2A.Out to (F.x + 0.55, F.y)
O: dot
`"OUT"' at O + (-0.15,0.08) above
# to a line input: the offset taken away, the level divided by 4.9
capacitor(right_ 0.6 from O,C); llabel(,10u,)
resistor(right_ 0.75); llabel(,39k,)
L: dot
line right 0.4
`"line input"' ljust
resistor(down_ 0.55 from L); llabel(,10k,); ground(,T)

# ---- U2B, the op-amp's unused half: a follower held at mid-supply
right_
U2B: opamp with .In2 at (L.x - 0.2, L.y - 1.9)
`"5"' at U2B.In2 + (0.12,-0.1)
`"6"' at U2B.In1 + (0.12,0.1)
`"7"' at U2B.Out + (-0.08,0.12)
`"U2B, unused"' at (U2B.c.x + 0.1, U2B.s.y - 0.15)
G: (U2B.Out.x + 0.2, U2B.Out.y)
line from U2B.In1 left 0.15 then up 0.35 then to (G.x, U2B.In1.y + 0.35) then to G
line from U2B.Out to G
line from U2B.In2 left 0.6
M: dot
resistor(up_ 0.55 from M); llabel(,100k,); `"+5V"' above
resistor(down_ 0.55 from M); rlabel(,100k,); ground(,T)
`"U2: VDD 8 to +5V," "VSS 4 to 0 V"' ljust at (G.x + 0.45, G.y)

# ---- J1's other pins
yA = J1.s.y + 1.4
yB = J1.s.y + 0.8
yG = J1.s.y + 0.3
`"10"' at (J1.e.x - 0.12, yA)
`"11"' at (J1.e.x - 0.12, yB)
`"18..25"' at (J1.e.x - 0.25, yG)
`"ACK"' at (J1.e.x + 0.25, yA) above
`"BUSY"' at (J1.e.x + 0.35, yB) above
line from (J1.e.x, yG) right 0.2; ground(,T)

# ACK: a switch to 0 V, pulled up, through 1k (a 5 V logic output may drive it instead)
# (the switch lies along the ACK line, its ground well clear of BUSY below it)
line from (J1.e.x, yA) right 0.35
resistor(right_ 0.6); rlabel(,1k,)
K: dot
resistor(up_ 0.55 from K); rlabel(,4.7k,); `"+5V"' above
line from K right 0.2
switch(right_ 0.55,,O); rlabel(,S1,)
line right 0.15
down_; ground(,T); right_

# ---- U3, the clock: a 4.194304 MHz crystal divided by 128 (Q7) is 32768 Hz on BUSY
U3: box wid 1.1 ht 1.9 with .nw at (U1.e.x + 0.5, U1.s.y - 0.9)
`"U3" "74HC4060"' at U3.c + (0.15,-0.2)
`"VCC 16"' at U3.n below
`"+5V"' at U3.n + (0,0.12)
`"MR 12, GND 8"' at U3.s + (0,0.12)
line from U3.s down 0.2; ground(,T)
# Q7 (pin 6) through 1k to BUSY; Q14 (pin 3) gives 256 Hz, for the slow tests
y6 = U3.n.y - 0.55
`"6 Q7"' ljust at (U3.w.x + 0.06, y6)
`"3 Q14: 256 Hz"' ljust at (U3.w.x + 0.06, y6 - 0.3)
line from (U3.w.x, y6) left 0.25
resistor(left_ 0.6); rlabel(,1k,)
line to (Here.x, yB) then to (J1.e.x, yB)
# the oscillator: the crystal on pin 11, pin 10 through 1k, 1M across 11 and 10
y10 = U3.n.y - 0.45
y11 = U3.n.y - 1.0
`"10"' at (U3.e.x - 0.12, y10)
`"11"' at (U3.e.x - 0.12, y11)
`"9 open"' rjust at (U3.e.x - 0.04, U3.s.y + 0.45)
line from (U3.e.x, y11) right 0.35
X: dot
line right 0.3
xtal(right_ 0.6); llabel(,X1,)
line right 0.3
Y: dot
`"4.194304 MHz"' at 0.5 between X and Y + (0,-0.3)
capacitor(down_ 0.5 from X); rlabel(,22p,); ground(,T)
capacitor(down_ 0.5 from Y); llabel(,22p,); ground(,T)
line from (U3.e.x, y10) to (X.x, y10)
T: dot
resistor(from X to T); llabel(,1M,)
line from T up 0.3 then right 0.3
resistor(right_ 0.6); llabel(,1k,)
line to (Y.x + 0.3, Here.y) then to (Y.x + 0.3, Y.y) then to Y

# ---- the supply: 9 V in, the 78L05's 5 V for everything; 100 nF at every IC
P: (J1.w.x + 0.3, U3.s.y - 0.9)
`"9 V DC"' rjust at P
line from P right 0.3
IN: dot
U4: box wid 0.8 ht 0.5 with .w at IN + (0.55,0)
line from IN to U4.w
`"U4" "78L05A"' at U4.c
`"3 in"' at U4.w + (0.05,0.25) above
`"1 out"' at U4.e + (-0.05,0.25) above
`"2"' at U4.s + (0.08,-0.08)
line from U4.s down 0.2; ground(,T)
capacitor(down_ 0.5 from IN); llabel(,330n,); ground(,T)
line from U4.e right 0.45
V: dot
capacitor(down_ 0.5 from V); llabel(,100n,); ground(,T)
line from V right 0.7
W: dot
capacitor(down_ 0.5 from W,C); llabel(,10u,); ground(,T)
line from W right 0.5
`"+5V"' ljust
for i = 0 to 2 do {
  D: (W.x + 1.6 + i*1.1, W.y)
  `"+5V"' at D above
  capacitor(down_ 0.5 from D); llabel(,100n,); ground(,T)
}
`"at U1: 20, 10"' at (W.x + 1.6, W.y - 0.8)
`"at U2: 8, 4"' at (W.x + 2.7, W.y - 0.8)
`"at U3: 16, 8"' at (W.x + 3.8, W.y - 0.8)

# room round it all, so that no text is cut at the edge
box invis with .nw at (J1.w.x - 0.6, J1.n.y + 0.8) wid 11 ht J1.n.y + 0.8 - (W.y - 1.0)
.PE
