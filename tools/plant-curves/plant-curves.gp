# Draws the curves that tavrel-plant-curves wrote into a directory:
#   gnuplot -e "dir='DIR'" tools/plant-curves/plant-curves.gp     (writes DIR/plant-curves.png)
if (!exists("dir")) dir = "."
set terminal pngcairo size 1400,1000 font ",10"
set output dir."/plant-curves.png"
set datafile separator ","
set key bottom right
set grid
set multiplot layout 2,2 title "Thermal plant under the station's modes (model alone)"
set xlabel "time (s)"
set ylabel "temperature (C)"

set title "Full heat: PWM 100 %, Power, Control, Hot on"
plot dir."/full_heat.csv" using 1:2 with lines lw 2 title "plant", \
     "" using 1:3 with lines title "block", 60 with lines dt 2 title "60 C"

set title "On/off: setpoints 30, 45, 60"
plot for [sp in "30 45 60"] dir."/onoff_".sp.".csv" using 1:2 with lines lw 2 title "plant, ".sp, \
     for [sp in "30 45 60"] dir."/onoff_".sp.".csv" using 1:5 with lines dt 2 lc "gray" notitle

set title "Bands: setpoints 30, 45, 60"
plot for [sp in "30 45 60"] dir."/bands_".sp.".csv" using 1:2 with lines lw 2 title "plant, ".sp, \
     for [sp in "30 45 60"] dir."/bands_".sp.".csv" using 1:5 with lines dt 2 lc "gray" notitle

set title "PID: setpoints 30, 45, 60 (duty on the right axis)"
set y2label "PWM duty (%)"
set y2range [0:100]
set y2tics
plot for [sp in "30 45 60"] dir."/pid_".sp.".csv" using 1:2 with lines lw 2 title "plant, ".sp, \
     for [sp in "30 45 60"] dir."/pid_".sp.".csv" using 1:7 axes x1y2 with lines lw 1 title "duty, ".sp
unset multiplot
