// The Student t distribution, for the confidence intervals of fitted parameters.
#pragma once

namespace tavo {

// P(T <= t) for a t-distributed T with `dof` > 0 degrees of freedom.
double student_t_cdf(double t, double dof);

// The t with P(T <= t) = p, for 0 < p < 1 and `dof` > 0; NaN outside that range. Accurate to a
// few units in the last place.
double student_t_quantile(double p, double dof);

}  // namespace tavo
