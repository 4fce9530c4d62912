#pragma once

// The station image in PID control on the image backend, for `scale` times
// its ten virtual minutes; prints its benchmark line, answers 0 when it ran.
int image_station(double scale);
