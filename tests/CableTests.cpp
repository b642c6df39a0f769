#include "ui/Cable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cable_tests
{
// Distance of point p below the chord from a to b (positive: below, y grows downward).
float Sag (PointF a, PointF b, PointF p)
{
    const float t = (p.x - a.x) / (b.x - a.x);
    return p.y - (a.y + (b.y - a.y) * t);
}

float MaxChange (const Cable& c)
{
    float change = 0.0f;
    for (int i = 0; i < Cable::kPoints; ++i)
        change = std::max (change, std::hypot (c.points[i].x - c.previous[i].x, c.points[i].y - c.previous[i].y));
    return change;
}

TEST (Cable, MadeAsAStraightRunOfThirtyPoints)
{
    const auto cable = Cable::Make ({ 0.1f, 0.5f }, { 0.7f, 0.2f }, true);
    EXPECT_EQ (cable->thick, 1);
    EXPECT_EQ (cable->straight, 0);
    EXPECT_FLOAT_EQ (cable->gravity, 1.0f);
    for (int k = 0; k < Cable::kPoints; ++k)
    {
        EXPECT_NEAR (cable->points[k].x, 0.1f + 0.6f * (float) k / 29.0f, 1e-6f) << k;
        EXPECT_NEAR (cable->points[k].y, 0.5f - 0.3f * (float) k / 29.0f, 1e-6f) << k;
        EXPECT_EQ (cable->previous[k].x, cable->points[k].x);
    }
    EXPECT_NEAR (cable->restLength, std::hypot (0.6f, 0.3f) / 30.0f / 20000.0f, 1e-9f);
}

// On fixed ends the rope sags below its chord, keeps its ends exactly, and comes to rest.
// The stiff relaxation (0.7 of the stretch moved on both points of a segment) overshoots and
// rings: the rope needs about 50 frames, not a handful, before its points move by less than a
// thousandth of a span per frame.
TEST (Cable, SagsBelowTheChordAndSettlesWithItsEndsExact)
{
    const struct
    {
        const char* label;
        PointF a, b;
    } cases[] = {
        { "level", { 0.1f, 0.5f }, { 0.6f, 0.5f } },
        { "rising", { 0.05f, 0.9f }, { 0.45f, 0.3f } },
        { "short", { 0.30f, 0.4f }, { 0.36f, 0.45f } },
    };
    for (const auto& c : cases)
    {
        auto cable = Cable::Make (c.a, c.b, false);
        int settledAt = -1;
        for (int frame = 1; frame <= 200; ++frame)
        {
            cable->Step();
            if (settledAt < 0 && frame > 1 && MaxChange (*cable) < 1e-3f * std::hypot (c.b.x - c.a.x, c.b.y - c.a.y))
                settledAt = frame;
            EXPECT_EQ (cable->points[0].x, c.a.x) << c.label;
            EXPECT_EQ (cable->points[0].y, c.a.y) << c.label;
            EXPECT_EQ (cable->points[29].x, c.b.x) << c.label;
            EXPECT_EQ (cable->points[29].y, c.b.y) << c.label;
            if (frame == 5)
            {
                EXPECT_GT (Sag (c.a, c.b, cable->points[15]), 0.0f) << c.label << ": middle below the chord early";
            }
        }
        EXPECT_GT (settledAt, 0) << c.label;
        EXPECT_LE (settledAt, 60) << c.label;
        for (int i = 1; i < 29; ++i)
        {
            EXPECT_GT (Sag (c.a, c.b, cable->points[i]), 0.0f) << c.label << " point " << i;
            EXPECT_TRUE (std::isfinite (cable->points[i].x) && std::isfinite (cable->points[i].y)) << c.label;
        }
    }
}

// While the rows scroll the owner moves both ends every frame: the ends are exactly where they
// were put and the rope travels with them, still hanging below the moved chord.
TEST (Cable, FollowsMovingEnds)
{
    PointF a { 0.1f, 0.5f }, b { 0.5f, 0.5f };
    auto cable = Cable::Make (a, b, false);
    for (int frame = 0; frame < 60; ++frame)
        cable->Step();
    for (int frame = 0; frame < 120; ++frame)
    {
        a.x -= 0.005f;
        b.x -= 0.005f;
        cable->SetEnds (a, b);
        cable->Step();
        EXPECT_EQ (cable->points[0].x, a.x);
        EXPECT_EQ (cable->points[29].x, b.x);
    }
    for (int frame = 0; frame < 60; ++frame)
        cable->Step();
    EXPECT_NEAR (cable->points[15].x, (a.x + b.x) * 0.5f, 0.05f);
    EXPECT_GT (Sag (a, b, cable->points[15]), 0.0f);
}

TEST (Cable, EndsOnOnePointStayFinite)
{
    auto cable = Cable::Make ({ 0.3f, 0.3f }, { 0.3f, 0.3f }, false);
    for (int frame = 0; frame < 30; ++frame)
        cable->Step();
    for (int i = 0; i < Cable::kPoints; ++i)
        EXPECT_TRUE (std::isfinite (cable->points[i].x) && std::isfinite (cable->points[i].y)) << i;
}
} // namespace cable_tests
