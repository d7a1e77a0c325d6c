.PS
# The order-4 reconstruction filter of docs/hardware.md: two unity-gain Sallen-Key
# stages (Butterworth: Q 0.54, then 1.31) on the two halves of the MCP6002, in place of
# the order-2 filter and the unused half. The ladder's own 10 kohm is the first R.
# circuit_macros (Debian circuit-macros) drawn by dpic into SVG, then PNG (tools/schematics).
cct_init
maxpswid = 20
maxpsht = 20
define(`dimen_',0.5)
`"from the ladder (its 10k is R1)"' rjust at (-0.1,0)
line from (0,0) right 0.3
A: dot
`"VDAC"' rjust at A + (-0.06,0.14)
# (from A again: a text placed with at moves Here to itself)
resistor(right_ 0.8 from A); llabel(,R2 10k,)
B: dot
line right 0.3
right_
U2A: opamp with .In2 at Here
`"3"' at U2A.In2 + (0.12,-0.1)
`"2"' at U2A.In1 + (0.12,0.1)
`"1"' at U2A.Out + (-0.08,0.12)
`"U2A"' at (U2A.c.x + 0.1, U2A.s.y - 0.15)
capacitor(down_ 0.55 from B); rlabel(,C2 1.5n,); ground(,T)
F: (U2A.Out.x + 0.2, U2A.Out.y)
line from U2A.In1 left 0.15 then up 0.35 then to (F.x, U2A.In1.y + 0.35) then to F
line from A up 1.0 then right 0.7
capacitor(right_ 0.6); llabel(,C1,); rlabel(,1.8n,)
line to (F.x + 0.25, Here.y) then to (F.x + 0.25, F.y)
line from U2A.Out to (F.x + 0.45, F.y)
A2: dot
resistor(right_ 0.8); llabel(,R3 10k,)
resistor(right_ 0.8); llabel(,R4 10k,)
B2: dot
line right 0.3
right_
U2B: opamp with .In2 at Here
`"5"' at U2B.In2 + (0.12,-0.1)
`"6"' at U2B.In1 + (0.12,0.1)
`"7"' at U2B.Out + (-0.08,0.12)
`"U2B"' at (U2B.c.x + 0.1, U2B.s.y - 0.15)
capacitor(down_ 0.55 from B2); rlabel(,C4 560p,); ground(,T)
F2: (U2B.Out.x + 0.2, U2B.Out.y)
line from U2B.In1 left 0.15 then up 0.35 then to (F2.x, U2B.In1.y + 0.35) then to F2
M: 0.5 between A2 and B2
line from M up 1.0 then right 0.7
capacitor(right_ 0.6); llabel(,C3,); rlabel(,3.9n,)
line to (F2.x + 0.25, Here.y) then to (F2.x + 0.25, F2.y)
dot(at M)
line from U2B.Out to (F2.x + 0.55, F2.y)
O: dot
`"OUT"' at O + (0.12,0.15)
`"U2: MCP6002, VDD 8 to +5V, VSS 4 to 0 V; C1..C4 C0G (NP0), 5 %"' ljust at (A.x, A.y - 1.1)
box invis with .nw at (-2.4, 1.5) wid O.x + 3.0 ht 2.9
.PE
