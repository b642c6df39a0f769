/*
 * Two builders flatten 128-column tables into 3-D points, and FitPlane reduces such a list to the
 * plane with the least sum of squared perpendicular distances; a null table becomes an empty list,
 * which in turn gives a zero fit.
 */
#include "modules/synth/PlaneFit.h"

#include <Eigen/Core>
#include <Eigen/SVD>

#include <algorithm>

PlaneFit FitPlane (const std::vector<std::array<double, 3>>& points)
{
    PlaneFit fit;
    if (points.empty())
        return fit;
    const auto n = (Eigen::Index) points.size();
    Eigen::MatrixXd centred (n, 3);
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (Eigen::Index r = 0; r < n; ++r)
        centroid += Eigen::Vector3d (points[(size_t) r][0], points[(size_t) r][1], points[(size_t) r][2]);
    centroid /= (double) n;
    // Centring makes the fitted plane pass through the centroid; without it the decomposition
    // would look for a plane through the origin.
    for (Eigen::Index r = 0; r < n; ++r)
        for (int c = 0; c < 3; ++c)
            centred (r, c) = points[(size_t) r][(size_t) c] - centroid[c];
    // Singular values come sorted in decreasing order: the last right singular vector is the
    // direction the points spread least along, the plane's normal.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd (centred, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::Vector3d normal = svd.matrixV().col (2);
    for (int c = 0; c < 3; ++c)
    {
        fit.centroid[(size_t) c] = centroid[c];
        fit.normal[(size_t) c] = normal[c];
    }
    return fit;
}

std::vector<std::array<double, 3>> PlanePointsFromBytes (const std::uint8_t* table, int n, int count)
{
    std::vector<std::array<double, 3>> points;
    if (table == nullptr)
        return points;
    n = std::min (n, 127);
    // Column 0 gives no point. Row 1024 reads row 0 again while its point keeps j = 1024; a byte
    // of 255 gives the height 2.
    for (int i = 1; i <= n; ++i)
        for (int j = 0; j < count; ++j)
            points.push_back ({ (double) i, (double) j, ((double) table[(size_t) (j % 1024) * 128 + (size_t) i] - 250.0) / 2.5 });
    return points;
}

std::vector<std::array<double, 3>> PlanePointsFromInts (const std::int32_t* table, int tFrom, int tTo, int iFrom,
                                                        int iTo)
{
    std::vector<std::array<double, 3>> points;
    if (table == nullptr)
        return points;
    iFrom = std::max (iFrom, 0);
    iTo = std::min (iTo, 128);
    // Rows are limited only from below, so the table must hold tTo rows; an empty or reversed
    // range gives no points.
    for (int t = std::max (tFrom, 0); t < tTo; ++t)
        for (int i = iFrom; i < iTo; ++i)
            points.push_back ({ (double) t, (double) i, (double) table[(size_t) t * 128 + (size_t) i] });
    return points;
}
