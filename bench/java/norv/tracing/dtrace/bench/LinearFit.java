package norv.tracing.dtrace.bench;

/**
 * Fits time = fixed + perProvider x providers + perProbe x probes over the
 * sizes of a grid, by least squares on the relative error, so that the small
 * sizes count as much as the large ones. How far the worst size lies from
 * the fitted line says whether the growth is linear.
 */
final class LinearFit {
    final double fixed;
    final double perProvider;
    final double perProbe;
    final double worstDeviation;  // largest |measured - fitted| / measured over the sizes

    private LinearFit(double fixed, double perProvider, double perProbe, double worstDeviation) {
        this.fixed = fixed;
        this.perProvider = perProvider;
        this.perProbe = perProbe;
        this.worstDeviation = worstDeviation;
    }

    static LinearFit of(double[] providers, double[] probes, double[] times) {
        // Normal equations of the weighted problem, weight 1 / time^2.
        double[][] normal = new double[3][4];
        for (int size = 0; size < times.length; size++) {
            double[] row = {1, providers[size], probes[size]};
            double weight = 1 / (times[size] * times[size]);
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++) {
                    normal[i][j] += weight * row[i] * row[j];
                }
                normal[i][3] += weight * row[i] * times[size];
            }
        }
        double[] solution = solve(normal);
        double worst = 0;
        for (int size = 0; size < times.length; size++) {
            double fitted = solution[0] + solution[1] * providers[size] + solution[2] * probes[size];
            worst = Math.max(worst, Math.abs(times[size] - fitted) / times[size]);
        }
        return new LinearFit(solution[0], solution[1], solution[2], worst);
    }

    // Gaussian elimination with partial pivoting on an augmented 3 x 4 matrix.
    private static double[] solve(double[][] augmented) {
        int n = augmented.length;
        for (int column = 0; column < n; column++) {
            int pivot = column;
            for (int row = column + 1; row < n; row++) {
                if (Math.abs(augmented[row][column]) > Math.abs(augmented[pivot][column])) {
                    pivot = row;
                }
            }
            double[] swap = augmented[column];
            augmented[column] = augmented[pivot];
            augmented[pivot] = swap;
            for (int row = column + 1; row < n; row++) {
                double factor = augmented[row][column] / augmented[column][column];
                for (int k = column; k <= n; k++) {
                    augmented[row][k] -= factor * augmented[column][k];
                }
            }
        }
        double[] solution = new double[n];
        for (int row = n - 1; row >= 0; row--) {
            double sum = augmented[row][n];
            for (int k = row + 1; k < n; k++) {
                sum -= augmented[row][k] * solution[k];
            }
            solution[row] = sum / augmented[row][row];
        }
        return solution;
    }
}
